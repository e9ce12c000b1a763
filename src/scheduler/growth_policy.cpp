/*
 * Sizes a pool from a snapshot of its load and spaces out retries, by pure functions that keep no
 * state between calls.
 */
#include "src/scheduler/growth_policy.hpp"

#include <algorithm>

namespace torv::master::scheduler {

std::uint32_t workers_to_start(pool_load load, const PoolParameters& parameters) {
  const bool has_room = load.count < parameters.num_workers();
  const bool is_due = load.count == 0 || load.queue_time >= parameters.queue_time_trigger();
  if (!has_room || !is_due || !load.is_short_of_workers()) return 0;

  const std::uint32_t before = load.count;
  // The first start skips the target check, so an empty pool short of workers gets one even with a
  // queue time below the target.
  do {
    ++load.count;
  } while (load.count < parameters.num_workers() && load.is_short_of_workers() &&
           load.queue_time >= parameters.queue_time_target());
  return load.count - before;
}

util::duration retry_delay(std::uint32_t failures) {
  const util::duration last = boost::posix_time::seconds(10);
  util::duration delay = boost::posix_time::milliseconds(100);
  // Stopping at the cap bounds the doubling: 0 or 1 failures give 100 ms, 7 give 6.4 s, and 8
  // reach 12.8 s, cut to 10 s.
  for (; failures > 1 && delay < last; --failures) delay *= 2;
  return std::min(delay, last);
}

// Ignores the worker count, so an empty pool can give true though its first start needs no
// trigger.
bool awaits_trigger(const pool_load& load, const PoolParameters& parameters) {
  return load.is_short_of_workers() && load.queue_time < parameters.queue_time_trigger();
}

}  // namespace torv::master::scheduler
