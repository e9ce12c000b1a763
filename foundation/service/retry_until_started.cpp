#include "foundation/service/retry_until_started.hpp"

#include <cassert>

namespace torv::service {

using self_type = retry_until_started_wrapper;

retry_until_started_wrapper::retry_until_started_wrapper(io_service_context& context,
                                                         std::string name,
                                                         startable_factory factory,
                                                         const util::duration& retry_interval)
    : io_service_startable(context, std::move(name)),
      factory_(std::move(factory)),
      retry_interval_(retry_interval),
      timer_(context.io_service()) {}

void retry_until_started_wrapper::start_on_strand(const on_started_type& on_started) {
  create_and_start_subordinate();
  start_success(on_started, callback(&self_type::request_stop));
}

void retry_until_started_wrapper::create_and_start_subordinate() {
  assert(on_strand());
  factory_()->start(callback(&self_type::handle_subordinate_start));
}

void retry_until_started_wrapper::handle_subordinate_start(const boost::system::error_code& ec,
                                                           const when_stopped_type& when_stopped,
                                                           const stop_type& stop) {
  TORV_LOG(*logger(), progress) << "subordinate start completed: " << ec.message();
  if (ec && stop_requested_) {
    TORV_LOG(*logger(), progress) << "not retrying; stop already requested";
    return signal_stopped({});
  }
  if (ec) {
    TORV_LOG(*logger(), progress) << "will retry subordinate stop in "
                                  << util::to_string(retry_interval_);
    return timer_.async_wait(retry_interval_, callback(&self_type::handle_retry_timer));
  }

  factory_.clear();
  if (!stop_requested_) subordinate_stop_ = stop;
  when_stopped(callback(&self_type::handle_subordinate_stop), permanent_connection);
  if (stop_requested_) stop();
}

void retry_until_started_wrapper::handle_subordinate_stop(const boost::system::error_code& ec) {
  subordinate_stop_.clear();
  signal_stopped(ec);
}

void retry_until_started_wrapper::handle_retry_timer(const boost::system::error_code& ec) {
  if (ec || stop_requested_) return signal_stopped({});
  TORV_LOG(*logger(), progress) << "retrying subordinate start...";
  create_and_start_subordinate();
}

void retry_until_started_wrapper::request_stop() {
  assert(on_strand());
  TORV_LOG(*logger(), progress) << "stop requested";
  if (subordinate_stop_) return util::take(subordinate_stop_)();
  stop_requested_ = true;
  timer_.cancel();
}

}  // namespace torv::service
