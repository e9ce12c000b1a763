#include "foundation/http/date_clock.hpp"

#include <boost/asio/error.hpp>

namespace torv::http {

void date_clock::start_on_strand(const service::on_started_type& on_started) {
  running_ = true;
  arm();  // first, since the stop may come from inside the report
  start_success(on_started, callback(&date_clock::stop));
}

void date_clock::arm() {
  timer_.async_wait(boost::posix_time::seconds(1), callback(&date_clock::tick));
}

void date_clock::tick(const boost::system::error_code& ec) {
  if (running_ && !ec) return arm();
  signal_stopped(ec == boost::asio::error::operation_aborted ? boost::system::error_code() : ec);
}

void date_clock::stop() {
  running_ = false;
  timer_.cancel();
}

}  // namespace torv::http
