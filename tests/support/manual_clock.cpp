#include "tests/support/manual_clock.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace torv::test {

class manual_clock::manual_alarm final : public alarm {
 public:
  manual_alarm(manual_clock& clock, boost::asio::io_context& io) : clock_(clock), io_(io) {}
  ~manual_alarm() override { cancel(); }

  void async_wait(const util::duration& delay, util::completion_handler handler) override {
    cancel();
    const std::lock_guard lock(clock_.mutex_);
    clock_.waits_.push_back({this, clock_.elapsed_ + delay, std::move(handler),
                             util::asio::work_guard(io_.get_executor())});
    clock_.waits_.sort([](const wait& a, const wait& b) { return a.due < b.due; });
  }

  void cancel() override {
    clock_.complete_if(boost::asio::error::operation_aborted,
                       [this](const wait& wait) { return wait.owner == this; });
  }

 private:
  manual_clock& clock_;
  boost::asio::io_context& io_;
};

manual_clock& manual_clock::install(boost::asio::io_context& io) {
  // Under the base's name, which `make_service` would not use.
  auto clock = std::make_unique<manual_clock>(io);
  boost::asio::add_service<time_source>(static_cast<boost::asio::execution_context&>(io),
                                        clock.get());
  return *clock.release();
}

void manual_clock::advance(const util::duration& span) {
  std::unique_lock lock(mutex_);
  const util::duration until = elapsed_ += span;
  lock.unlock();
  complete_if({}, [until](const wait& wait) { return wait.due <= until; });
}

std::vector<util::duration> manual_clock::pending() const {
  const std::lock_guard lock(mutex_);
  std::vector<util::duration> left;
  for (const wait& wait : waits_) left.push_back(wait.due - elapsed_);
  return left;
}

manual_clock::time_point manual_clock::now() const {
  const std::lock_guard lock(mutex_);
  return time_point(util::to_chrono(elapsed_));
}

std::unique_ptr<manual_clock::alarm> manual_clock::make_alarm(boost::asio::io_context& io) {
  return std::make_unique<manual_alarm>(*this, io);
}

void manual_clock::complete_if(const boost::system::error_code& ec,
                               const boost::function<bool(const wait&)>& selects) {
  const std::lock_guard lock(mutex_);
  waits_.remove_if([&](wait& wait) {
    if (!selects(wait)) return false;
    boost::asio::post(wait.work.get_executor(),
                      [ec, handler = util::take(wait.handler)] { handler(ec); });
    return true;
  });
}

void manual_clock::shutdown() {
  std::list<wait> abandoned;  // their handlers may own timers, which take the lock as they die
  const std::lock_guard lock(mutex_);
  abandoned.swap(waits_);
}

}  // namespace torv::test
