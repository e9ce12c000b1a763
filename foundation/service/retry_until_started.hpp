#pragma once

#include "foundation/service/io_service_startable.hpp"
#include "foundation/util/asio/timer.hpp"

namespace torv::service {

/// Counts as started at once, and then makes and starts one subordinate after another, a fixed
/// interval apart, until one has started or a stop is requested. It stops when that one does.
class retry_until_started_wrapper final : public io_service_startable<retry_until_started_wrapper> {
 public:
  retry_until_started_wrapper(io_service_context& context, std::string name,
                              startable_factory factory, const util::duration& retry_interval);

 private:
  void start_on_strand(const on_started_type& on_started) override;
  void create_and_start_subordinate();
  void handle_subordinate_start(const boost::system::error_code& ec,
                                const when_stopped_type& when_stopped, const stop_type& stop);
  void handle_subordinate_stop(const boost::system::error_code& ec);
  void handle_retry_timer(const boost::system::error_code& ec);
  void request_stop();

  startable_factory factory_;
  const util::duration retry_interval_;
  util::asio::timer timer_;
  stop_type subordinate_stop_;
  bool stop_requested_ = false;
};

}  // namespace torv::service
