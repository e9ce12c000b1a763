#pragma once

#include "foundation/service/io_service_startable.hpp"
#include "foundation/util/asio/timer.hpp"

namespace torv::http {

/// Ticks once a second from its start to its stop.
class date_clock final : public service::io_service_startable<date_clock> {
 public:
  explicit date_clock(service::io_service_context& context)
      : io_service_startable(context, "date_clock"), timer_(context.io_service()) {}

 private:
  void start_on_strand(const service::on_started_type& on_started) override;
  void arm();
  void tick(const boost::system::error_code& ec);
  void stop();

  util::asio::timer timer_;
  bool running_ = false;
};

}  // namespace torv::http
