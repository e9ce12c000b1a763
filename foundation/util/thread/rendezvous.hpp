#pragma once

#include <atomic>

namespace torv::util::thread {

/// Two parties meet, and the one that arrives second carries on, having seen all that the first
/// did.
///
/// This is how a chain of operations that may complete inline becomes a loop: the code that starts
/// an operation arrives when the call has returned, its completion arrives too, and the second one
/// takes the next step. The first must touch nothing afterwards.
class rendezvous {
 public:
  /// True for the second party; the next meeting may then begin.
  [[nodiscard]] bool arrive() {
    return (arrivals_.fetch_add(1, std::memory_order_acq_rel) & 1) != 0;
  }

 private:
  std::atomic<unsigned> arrivals_{0};
};

}  // namespace torv::util::thread
