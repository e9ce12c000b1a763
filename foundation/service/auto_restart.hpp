#pragma once

#include "foundation/service/io_service_startable.hpp"
#include "foundation/service/trigger.hpp"
#include "foundation/util/asio/timer.hpp"

namespace torv::service::auto_restart {

/// Runs one subordinate from a factory and, each time the trigger fires, stops it and starts a new
/// one in its place.
///
/// If the first subordinate fails to start, so does the service; a replacement that fails is tried
/// again every second. A subordinate that stops by itself stops the service.
class service final : public io_service_startable<service> {
 public:
  service(io_service_context& context, startable_factory factory,
          boost::intrusive_ptr<trigger> restart_trigger);

 private:
  enum class phase { starting, running, retiring, waiting_to_retry, stopped };

  void start_on_strand(const on_started_type& on_started) override;
  void start_subordinate();
  void on_subordinate_started(const boost::system::error_code& ec,
                              const when_stopped_type& when_stopped, const stop_type& stop);
  void on_trigger(unsigned generation, const boost::system::error_code& ec,
                  const std::string& reason);
  void retire_subordinate();
  void on_subordinate_stopped(const boost::system::error_code& ec);
  void on_retry_timer(const boost::system::error_code& ec);
  void request_stop();
  void finish(const boost::system::error_code& ec);

  const startable_factory factory_;
  const boost::intrusive_ptr<trigger> trigger_;
  util::asio::timer retry_timer_;
  phase phase_ = phase::starting;
  unsigned generation_ = 0;  // tells the report for this subordinate from one for the last
  bool stop_requested_ = false;
  on_started_type on_started_;  // until the first subordinate has answered
  stop_type subordinate_stop_;
};

}  // namespace torv::service::auto_restart
