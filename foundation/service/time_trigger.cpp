#include "foundation/service/time_trigger.hpp"

namespace torv::service {

time_trigger::time_trigger(boost::asio::io_context& io, const util::duration& interval)
    : interval_(interval), random_(std::random_device()()), timer_(io) {}

void time_trigger::start(const trigger_handler& handler) {
  const std::lock_guard lock(mutex_);
  const util::duration wait = draw_wait();
  timer_.async_wait(wait, [handler, wait](const boost::system::error_code& ec) {
    if (ec) return handler(ec, "");
    handler(ec, "The requested interval of " + util::to_string(wait) + " has elapsed.");
  });
}

void time_trigger::cancel() {
  const std::lock_guard lock(mutex_);
  timer_.cancel();
}

util::duration time_trigger::draw_wait() {
  if (interval_.is_pos_infinity()) return interval_;
  const auto seconds = interval_.total_seconds();
  const int spread = seconds < 10 ? 2 : seconds < 120 ? 5 : 10;
  return boost::posix_time::seconds(seconds + std::uniform_int_distribution(1, spread)(random_));
}

}  // namespace torv::service
