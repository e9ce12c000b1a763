#pragma once

#include <compare>
#include <cstdint>

#include "foundation/util/duration.hpp"
#include "foundation/util/property.hpp"

namespace torv::master::scheduler {

/// How the pools of several runtimes are sized. The manager acts when a measure passes its trigger,
/// and aims for its target.
struct PoolParameters {
  /// The most that one runtime may have.
  util::property<std::uint32_t> num_workers;
  // The bytes that all workers use together.
  util::property<std::uint64_t> memory_trigger;
  util::property<std::uint64_t> memory_target;
  // How long a runtime's queue has not been empty.
  util::property<util::duration> queue_time_trigger;
  util::property<util::duration> queue_time_target;

  std::weak_ordering operator<=>(const PoolParameters&) const = default;
};

}  // namespace torv::master::scheduler
