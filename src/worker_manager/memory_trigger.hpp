#pragma once

#include <cstdint>
#include <mutex>

#include <boost/optional.hpp>

#include "foundation/service/trigger.hpp"
#include "foundation/util/asio/timer.hpp"

namespace torv::master::worker_manager {

/// Fires when a worker's memory has been above `limit` for longer than `max_duration`: without a
/// duration at the first such reading, without a limit never.
///
/// Any thread may call it. The handler runs outside the lock, inside the call that completes it.
class MemoryTrigger {
 public:
  MemoryTrigger(boost::asio::io_context& io, const boost::optional<std::uint64_t>& limit,
                const boost::optional<util::duration>& max_duration);

  void start(const service::trigger_handler& handler);
  void cancel() { start({}); }

  void update_memory_usage(std::uint64_t bytes);

 private:
  const util::asio::time_source& clock_;
  const boost::optional<std::uint64_t> limit_;
  const boost::optional<util::duration> max_duration_;

  std::mutex mutex_;
  boost::optional<util::asio::time_source::time_point> over_limit_since_;
  service::trigger_handler handler_;
};

}  // namespace torv::master::worker_manager
