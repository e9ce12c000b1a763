#pragma once

#include <compare>
#include <cstdint>
#include <mutex>

namespace torv::master::scheduler {

/// Names one registered worker for good, and tells which pool it belongs to.
struct serial_type {
  static constexpr int wrap_count_bits = 16;

  std::uint64_t counter = 0;
  /// The id of its originator, above the number of times that the counter has wrapped.
  std::uint64_t origin = 0;

  std::uint64_t originator_id() const { return origin >> wrap_count_bits; }

  auto operator<=>(const serial_type&) const = default;
};

/// Hands out the serials of one pool, to any thread. No two in the process have the same id.
class Originator {
 public:
  Originator();

  std::uint64_t id() const { return id_; }
  serial_type next();

 private:
  const std::uint64_t id_;
  std::mutex mutex_;
  std::uint64_t counter_ = 0;
  std::uint16_t wrap_count_ = 0;
};

}  // namespace torv::master::scheduler
