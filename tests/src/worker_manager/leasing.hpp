#pragma once

#include <memory>

#include "src/scheduler/scheduler.hpp"
#include "tests/support/wait.hpp"

namespace torv::test {

/// A request for any worker, which holds the lease that it gets until it is destroyed or ended.
class lease_request {
 public:
  explicit lease_request(master::scheduler::Scheduler& pool) {
    pool.allocate({}, [lease = lease_, answer = answer](const auto& ec, const auto& granted) {
      *lease = granted;
      answer(ec);
    });
  }

  /// Waits for the lease.
  const master::scheduler::Lease& operator->() const {
    if (const auto ec = answer.get()) throw boost::system::system_error(ec);
    return *lease_;
  }

  void end() {
    answer.get();
    *lease_ = {};
  }

  const outcome<boost::system::error_code> answer;

 private:
  std::shared_ptr<master::scheduler::Lease> lease_ = std::make_shared<master::scheduler::Lease>();
};

}  // namespace torv::test
