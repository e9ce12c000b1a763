/*
 * Builds serials from a process-wide pool id and a locked counter.
 */
#include "src/scheduler/serial_type.hpp"

#include <atomic>

#include "foundation/zu/diag.hpp"

namespace torv::master::scheduler {
namespace {

std::atomic<std::uint64_t> next_originator_id{0};

}  // namespace

// The shift in next() leaves 48 bits for the id.
Originator::Originator() : id_(next_originator_id++) { ZU_ASSERT(0 == (id_ >> 48)); }

serial_type Originator::next() {
  const std::lock_guard lock(mutex_);
  if (++counter_ == 0) ++wrap_count_;
  // Id 3 after one wrap gives origin 3 * 65536 + 1 = 196609.
  return {counter_, id_ << serial_type::wrap_count_bits | wrap_count_};
}

}  // namespace torv::master::scheduler
