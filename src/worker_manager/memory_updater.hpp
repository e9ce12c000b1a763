#pragma once

#include <cstdint>

#include "foundation/util/asio/callback_target.hpp"
#include "foundation/util/asio/timer.hpp"
#include "src/worker_manager/worker_process.hpp"

namespace torv::master::worker_manager {

using memory_callback_type = boost::function<void(std::uint64_t bytes)>;

/// Reads the resident memory of a monitor's current worker at the end of every interval, and hands
/// it to a callback on its own strand.
class BasicMemoryUpdater final : public util::intrusive_count<BasicMemoryUpdater>,
                                 public util::enable_intrusive_shared_from_this<BasicMemoryUpdater>,
                                 public util::asio::callback_target<BasicMemoryUpdater> {
 public:
  BasicMemoryUpdater(boost::asio::io_context& io, const util::duration& interval,
                     memory_callback_type report);

  /// On the strand. An empty pointer ends the readings, and lets the updater go.
  void set_worker(const worker_process_ptr& worker);

 private:
  void schedule_check();
  void handle_timer(const boost::system::error_code& ec);
  void query_memory();

  util::asio::timer timer_;
  const util::duration interval_;
  const memory_callback_type report_;
  worker_process_ptr worker_;
  bool waiting_ = false;  // until the wait has completed, also when it was cancelled
};

}  // namespace torv::master::worker_manager
