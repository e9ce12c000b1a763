#include "src/worker_manager/memory_trigger.hpp"

#include <string>
#include <utility>

#include <boost/asio/error.hpp>

namespace torv::master::worker_manager {

MemoryTrigger::MemoryTrigger(boost::asio::io_context& io,
                             const boost::optional<std::uint64_t>& limit,
                             const boost::optional<util::duration>& max_duration)
    : clock_(util::asio::time_source::of(io)), limit_(limit), max_duration_(max_duration) {}

void MemoryTrigger::start(const service::trigger_handler& handler) {
  std::unique_lock lock(mutex_);
  over_limit_since_.reset();
  const auto previous = std::exchange(handler_, handler);
  lock.unlock();
  if (previous) previous(boost::asio::error::operation_aborted, {});
}

void MemoryTrigger::update_memory_usage(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  if (!handler_) return;
  if (!limit_ || bytes <= *limit_) return over_limit_since_.reset();

  const auto now = clock_.now();
  if (!over_limit_since_) over_limit_since_ = now;
  const util::duration elapsed = util::from_chrono(now - *over_limit_since_);
  if (max_duration_ && elapsed <= *max_duration_) return;

  const auto handler = util::take(handler_);
  lock.unlock();
  handler({}, "The worker process' memory usage (currently " + std::to_string(bytes) +
                  " bytes) has remained over threshold of " + std::to_string(*limit_) +
                  " for a duration of " + util::to_string(elapsed) +
                  " (maximum duration is configured to " +
                  (max_duration_ ? util::to_string(*max_duration_) : "<none>") + ")");
}

}  // namespace torv::master::worker_manager
