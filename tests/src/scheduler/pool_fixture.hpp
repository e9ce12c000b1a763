#pragma once

#include <deque>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "src/scheduler/queue_scheduler.hpp"
#include "src/worker_manager/local_test_async_worker.hpp"
#include "tests/support/io_threads.hpp"

namespace torv::master::scheduler {

/// A pool on an I/O service without threads, so that every step has run when it returns.
class PoolFixture : public testing::Test {
 protected:
  /// A request for a worker, and what has become of it.
  struct request {
    /// "waiting", the worker's token, or the error's text.
    std::string state = "waiting";
    Lease lease;
  };

  ~PoolFixture() override {
    for (request& each : requests_) end(each);
    EXPECT_THAT(exceptions_, testing::IsEmpty()) << "thrown by handlers";
  }

  /// Runs what is ready, as the server's threads do: an exception that leaves a handler is kept for
  /// `take_exceptions`, and the run goes on.
  void settle() {
    for (;;) {
      try {
        return test::settle(io);
      } catch (const std::exception& thrown) {
        exceptions_.emplace_back(thrown.what());
      }
    }
  }

  std::vector<std::string> take_exceptions() { return std::exchange(exceptions_, {}); }

  boost::intrusive_ptr<Registration> add(std::uint64_t token,
                                         const health_check_type& check = detail::no_health_check,
                                         StartUnderWay start = {}) {
    const resource_type worker = new worker_manager::LocalTestAsyncWorker(io, token);
    worker->get_token([](const auto&, const auto&) {});
    auto registration = pool->add_resource(worker, check, std::move(start));
    settle();
    return registration;
  }

  request& ask(const allocation_selector& selector = {}) {
    request& asked = requests_.emplace_back();
    front->allocate(selector, [&asked](const boost::system::error_code& ec, const Lease& lease) {
      EXPECT_EQ(asked.state, "waiting") << "answered twice";
      EXPECT_NE(ec.failed(), static_cast<bool>(lease));
      asked = {ec ? ec.message() : std::to_string(*lease->get_cached_token()), lease};
    });
    settle();
    return asked;
  }

  void end(request& served) {
    served.lease = {};
    settle();
  }

  /// Queues many requests that each drop their lease inside the handler, and releases them.
  void expect_flat_stack_behind(request& holder) {
    constexpr int count = 100'000;
    int served = 0;
    for (int i = 0; i < count; ++i) {
      front->allocate({}, [&](const auto& ec, const Lease&) { served += !ec; });
    }
    settle();
    ASSERT_EQ(served, 0);
    end(holder);
    EXPECT_EQ(served, count);
  }

  boost::asio::io_context io;
  boost::intrusive_ptr<ProfileState> profile = make_profile_state();
  boost::intrusive_ptr<QueueScheduler> pool = make_queue_scheduler(io, profile);
  /// Whom `ask` asks.
  scheduler_ptr front = pool;

 private:
  std::deque<request> requests_;
  std::vector<std::string> exceptions_;
};

}  // namespace torv::master::scheduler
