#pragma once

#include "foundation/service/basic_startable.hpp"
#include "foundation/util/thread/async_thread.hpp"

namespace torv::service {

/// Does nothing: it starts at once, and stops as soon as it is asked to.
class null_startable final : public basic_startable<null_startable> {
 public:
  explicit null_startable(std::string name) : basic_startable(std::move(name)) {}

 private:
  void do_start(const on_started_type& on_started) override;
};

/// Runs a blocking function on a thread of its own, and stops with the code that it returns.
class thread_startable final : public basic_startable<thread_startable> {
 public:
  /// Lets the body register what a stop request calls. A body that does not runs to its end.
  using on_stop_request_type = boost::function<void(const boost::function<void()>&)>;
  /// Must not throw.
  using body_type = boost::function<boost::system::error_code(const on_stop_request_type&)>;

  thread_startable(body_type body, util::thread::async_thread_context context);

 private:
  void do_start(const on_started_type& on_started) override;
  void run();

  const body_type body_;
  const util::thread::async_thread_context context_;
  concurrent_stop_notifier stop_requested_;
};

}  // namespace torv::service
