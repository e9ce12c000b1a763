#pragma once

#include <cstdint>
#include <mutex>

#include "foundation/util/completion_handler.hpp"

namespace torv::util::asio {

/// Lets one operation wait for a signal from another. A notification that finds nobody waiting is
/// kept for the next wait.
///
/// Any thread may call it. The handler runs outside the lock, inside the call that completes it.
class async_wait_slot {
 public:
  /// There is room for one waiter.
  void async_wait(completion_handler handler);
  void notify();
  /// Completes the waiter, if there is one, with `operation_aborted`.
  void cancel();

 private:
  std::mutex mutex_;
  completion_handler waiter_;
  std::uint64_t pending_ = 0;
};

}  // namespace torv::util::asio
