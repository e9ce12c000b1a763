#pragma once

#include <atomic>

namespace torv::util::thread {

/// A mutex for a few instructions' worth of state that several threads seldom want at once. Taking
/// and releasing it uncontended is one atomic operation each, inline; a thread that finds it taken
/// sleeps until it is released, as on a `std::mutex`.
///
/// It meets the standard's Lockable, so `std::lock_guard` and `std::unique_lock` take it. It is not
/// recursive, and knows no owner.
class light_mutex {
 public:
  void lock() {
    int free = unlocked;
    if (!state_.compare_exchange_strong(free, locked, std::memory_order_acquire)) lock_contended();
  }

  bool try_lock() {
    int free = unlocked;
    return state_.compare_exchange_strong(free, locked, std::memory_order_acquire);
  }

  void unlock() {
    if (state_.exchange(unlocked, std::memory_order_release) == contended) wake_sleeper();
  }

 private:
  // Out of line, so that the inlined lock and unlock leave their callers with no frame or saved
  // registers to set up for a wait that hardly ever comes.
  [[gnu::cold, gnu::noinline]] void lock_contended() {
    // From here on, whoever releases it must wake a sleeper, which may be this thread.
    while (state_.exchange(contended, std::memory_order_acquire) != unlocked) {
      state_.wait(contended, std::memory_order_relaxed);
    }
  }
  [[gnu::cold, gnu::noinline]] void wake_sleeper() { state_.notify_one(); }

  static constexpr int unlocked = 0, locked = 1, contended = 2;

  std::atomic<int> state_{unlocked};
};

}  // namespace torv::util::thread
