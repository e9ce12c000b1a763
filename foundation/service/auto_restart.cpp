#include "foundation/service/auto_restart.hpp"

#include <cassert>

namespace torv::service::auto_restart {
namespace {

using util::asio::using_post;

const boost::posix_time::seconds retry_interval(1);

}  // namespace

// Every event is posted, so no step below runs inside another.

service::service(io_service_context& context, startable_factory factory,
                 boost::intrusive_ptr<trigger> restart_trigger)
    : io_service_startable(context, "auto-restart"),
      factory_(std::move(factory)),
      trigger_(std::move(restart_trigger)),
      retry_timer_(context.io_service()) {}

void service::start_on_strand(const on_started_type& on_started) {
  on_started_ = on_started;
  start_subordinate();
}

void service::start_subordinate() {
  assert(on_strand());
  phase_ = phase::starting;
  factory_()->start(callback<using_post>(&service::on_subordinate_started));
}

void service::on_subordinate_started(const boost::system::error_code& ec,
                                     const when_stopped_type& when_stopped, const stop_type& stop) {
  if (!ec) {
    phase_ = phase::running;
    subordinate_stop_ = stop;
    when_stopped(callback<using_post>(&service::on_subordinate_stopped), permanent_connection);
    if (stop_requested_) return retire_subordinate();
    trigger_->start(callback<using_post>(&service::on_trigger, ++generation_));
  }
  if (on_started_) {
    return handle_start_result(util::take(on_started_), ec,
                               callback<using_post>(&service::request_stop));
  }
  if (!ec) return;

  if (stop_requested_) return finish({});
  TORV_LOG(*logger(), warning) << "The replacement failed to start; trying again in "
                               << util::to_string(retry_interval) << logging::code_and_message{ec};
  phase_ = phase::waiting_to_retry;
  retry_timer_.async_wait(retry_interval, callback(&service::on_retry_timer));
}

void service::on_trigger(unsigned generation, const boost::system::error_code& ec,
                         const std::string& reason) {
  if (ec || generation != generation_ || phase_ != phase::running) return;
  TORV_LOG(*logger(), milestone) << "Restarting: " << reason;
  retire_subordinate();
}

void service::retire_subordinate() {
  assert(on_strand());
  phase_ = phase::retiring;
  trigger_->cancel();
  util::take(subordinate_stop_)();
}

void service::on_subordinate_stopped(const boost::system::error_code& ec) {
  if (stop_requested_ || phase_ != phase::retiring) return finish(ec);
  start_subordinate();
}

void service::on_retry_timer(const boost::system::error_code&) {
  if (stop_requested_) return finish({});
  start_subordinate();
}

void service::request_stop() {
  // In the other phases the event that is awaited finds the flag.
  stop_requested_ = true;
  if (phase_ == phase::running) retire_subordinate();
  if (phase_ == phase::waiting_to_retry) retry_timer_.cancel();
}

void service::finish(const boost::system::error_code& ec) {
  assert(on_strand());
  phase_ = phase::stopped;
  subordinate_stop_.clear();
  trigger_->cancel();
  signal_stopped(ec);
}

}  // namespace torv::service::auto_restart
