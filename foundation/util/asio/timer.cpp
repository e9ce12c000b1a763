/*
 * Builds alarms on Asio's steady timer, and looks up the time source as a service of the I/O
 * context, which makes a plain one at the first request if none is installed.
 */
#include "foundation/util/asio/timer.hpp"

#include <boost/asio/steady_timer.hpp>

namespace torv::util::asio {
namespace {

class steady_alarm : public time_source::alarm {
 public:
  explicit steady_alarm(boost::asio::io_context& io) : timer_(io) {}

  void async_wait(const duration& delay, completion_handler handler) override {
    // Setting the expiry cancels a wait still pending, which then completes with
    // operation_aborted.
    timer_.expires_after(to_chrono(delay));
    timer_.async_wait(std::move(handler));
  }

  void cancel() override { timer_.cancel(); }

 private:
  boost::asio::steady_timer timer_;
};

}  // namespace

time_source& time_source::of(boost::asio::io_context& io) {
  return boost::asio::use_service<time_source>(static_cast<boost::asio::execution_context&>(io));
}

time_source::time_point time_source::now() const { return std::chrono::steady_clock::now(); }

std::unique_ptr<time_source::alarm> time_source::make_alarm(boost::asio::io_context& io) {
  return std::make_unique<steady_alarm>(io);
}

}  // namespace torv::util::asio
