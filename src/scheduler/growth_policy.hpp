#pragma once

#include <cstdint>

#include "foundation/util/duration.hpp"
#include "src/scheduler/pool_parameters.hpp"

namespace torv::master::scheduler {

/// The demand on one runtime's pool.
struct pool_load {
  std::uint32_t count = 0;    ///< workers, those that are still starting among them
  std::uint32_t waiting = 0;  ///< requests that the pool has not answered
  std::uint32_t active = 0;   ///< requests whose lease has not ended
  /// How long `waiting` had been above 0 when the clock was last read.
  util::duration queue_time;

  std::uint32_t idle() const { return count > active ? count - active : 0; }
  bool is_short_of_workers() const { return waiting > idle(); }
};

/// A pool without a worker gets one for its first request. Beyond that it grows only once requests
/// have queued for long enough, and then by what it takes to give each a worker.
std::uint32_t workers_to_start(pool_load load, const PoolParameters& parameters);

/// Whether the passing of time alone can change that decision.
bool awaits_trigger(const pool_load& load, const PoolParameters& parameters);

/// How long to wait before the next start, after `failures` starts in a row have failed: a tenth
/// of a second after the first, doubling up to ten seconds. A runtime that can't start a worker now
/// is likely not to a moment later either.
util::duration retry_delay(std::uint32_t failures);

}  // namespace torv::master::scheduler
