#include "src/worker_manager/memory_updater.hpp"

#include <utility>

#include "foundation/logging/logger.hpp"

namespace torv::master::worker_manager {

BasicMemoryUpdater::BasicMemoryUpdater(boost::asio::io_context& io, const util::duration& interval,
                                       memory_callback_type report)
    : callback_target(io), timer_(io), interval_(interval), report_(std::move(report)) {}

void BasicMemoryUpdater::set_worker(const worker_process_ptr& worker) {
  worker_ = worker;
  if (!worker_) return timer_.cancel();
  if (!waiting_) schedule_check();
}

void BasicMemoryUpdater::schedule_check() {
  waiting_ = true;
  timer_.async_wait(interval_, callback(&BasicMemoryUpdater::handle_timer));
}

void BasicMemoryUpdater::handle_timer(const boost::system::error_code& ec) {
  waiting_ = false;
  if (!worker_) return;
  schedule_check();
  if (!ec) query_memory();
}

void BasicMemoryUpdater::query_memory() {
  boost::system::error_code ec;
  const std::size_t size = worker_->query_working_set_size(ec);
  if (ec) {
    TORV_LOG(logging::logger(), failure)
        << "memory update failed for worker " << worker_->token << ": " << ec.message();
    return;
  }
  try {
    report_(size);
  } catch (...) {
    // The next reading may fare better.
  }
}

}  // namespace torv::master::worker_manager
