#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace torv::util::thread {

/// A result that one thread sets and others wait for. Copies share it, so a copy can go into a
/// callback.
template <class T>
class event {
 public:
  /// Sets the value, replacing an earlier one.
  void operator()(const T& value) const {
    const auto state = state_;  // a waiter that wakes may destroy this handle
    {
      const std::lock_guard lock(state->mutex);
      state->value = value;
    }
    state->changed.notify_all();
  }

  T wait() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->value.has_value(); });
    return *state_->value;
  }

 private:
  struct impl {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
  };

  std::shared_ptr<impl> state_ = std::make_shared<impl>();
};

}  // namespace torv::util::thread
