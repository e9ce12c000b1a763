#include "foundation/service/basic_startable.hpp"

namespace torv::service::detail {
namespace {

// These hold the logger and not the startable, so observing a component does not keep it alive.
using logger_ptr = boost::shared_ptr<logging::logger>;

void log_outcome(const logger_ptr& logger, const boost::system::error_code& ec, const char* success,
                 const char* failure) {
  if (ec) {
    TORV_LOG(*logger, failure) << failure << logging::code_and_message{ec};
  } else {
    TORV_LOG(*logger, progress) << success;
  }
}

on_stopped_type handle_stop_with_logging(const logger_ptr& logger,
                                         const on_stopped_type& on_stopped) {
  return [=](const boost::system::error_code& ec) {
    log_outcome(logger, ec, "Stopped successfully", "Stopped with error");
    on_stopped(ec);
  };
}

when_stopped_type call_when_stopped_with_logging(const logger_ptr& logger,
                                                 const when_stopped_type& when_stopped) {
  return [=](const on_stopped_type& on_stopped, const on_connected_type& on_connected) {
    when_stopped(handle_stop_with_logging(logger, on_stopped), on_connected);
  };
}

stop_type stop_with_logging(const logger_ptr& logger, const stop_type& stop) {
  return [=] {
    TORV_LOG(*logger, progress) << "Stop requested";
    stop();
  };
}

on_started_type handle_start_with_logging(const logger_ptr& logger,
                                          const on_started_type& on_started) {
  return [=](const auto& ec, const auto& when_stopped, const auto& stop) {
    log_outcome(logger, ec, "Started successfully", "Failed to start with error");
    on_started(ec, call_when_stopped_with_logging(logger, when_stopped),
               stop_with_logging(logger, stop));
  };
}

}  // namespace

startable_life_cycle::~startable_life_cycle() {
  if (logger()) TORV_LOG(*logger(), progress) << "Destructing";
}

void startable_life_cycle::start(const on_started_type& on_started) {
  if (start_requested_.exchange(true)) return;
  if (!logger()) return do_start(on_started);
  TORV_LOG(*logger(), progress) << "Starting";
  do_start(handle_start_with_logging(logger(), on_started));
}

void startable_life_cycle::start_success(const on_started_type& on_started, const stop_type& stop) {
  on_started({}, notifier_->when_stopped(), stop);
}

void startable_life_cycle::handle_start_result(const on_started_type& on_started,
                                               const boost::system::error_code& ec,
                                               const stop_type& stop) {
  if (ec) return on_started(ec, {}, {});
  start_success(on_started, stop);
}

void startable_life_cycle::signal_stopped(const boost::system::error_code& ec) {
  notifier_->signal_stopped(ec);
}

}  // namespace torv::service::detail
