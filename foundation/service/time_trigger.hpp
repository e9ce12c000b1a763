#pragma once

#include <mutex>
#include <random>

#include "foundation/service/trigger.hpp"
#include "foundation/util/asio/timer.hpp"

namespace torv::service {

/// Fires a few random seconds after its interval, so that things which started together don't all
/// restart together; with an infinite interval, never. Any thread may call it.
class time_trigger {
 public:
  time_trigger(boost::asio::io_context& io, const util::duration& interval);

  void start(const trigger_handler& handler);
  void cancel();

 private:
  util::duration draw_wait();

  const util::duration interval_;
  std::mutex mutex_;
  std::minstd_rand random_;
  util::asio::timer timer_;
};

}  // namespace torv::service
