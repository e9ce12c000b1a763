#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace torv::test {

/// How long a test waits for something that must happen. Only a failing test uses it up.
inline constexpr std::chrono::seconds patience(60);

/// Polls `condition` until it holds; false when `patience` runs out first.
[[nodiscard]] bool eventually(const std::function<bool()>& condition);

/// A completion handler that a test can wait for, from another thread. Copies share the result; a
/// second call throws.
template <class... Values>
class outcome {
 public:
  void operator()(const Values&... values) const {
    std::shared_ptr(state_)->promise.set_value({values...});
  }

  bool ready() const { return wait_for(std::chrono::seconds(0)); }

  /// The one value, or a tuple of several. Throws when `patience` runs out.
  auto get() const {
    if (!wait_for(patience)) throw std::runtime_error("the handler was never called");
    if constexpr (sizeof...(Values) == 1) {
      return std::get<0>(state_->future.get());
    } else {
      return state_->future.get();
    }
  }

 private:
  struct state {
    std::promise<std::tuple<Values...>> promise;
    std::shared_future<std::tuple<Values...>> future = promise.get_future();
  };

  bool wait_for(std::chrono::seconds limit) const {
    return state_->future.wait_for(limit) == std::future_status::ready;
  }

  std::shared_ptr<state> state_ = std::make_shared<state>();
};

}  // namespace torv::test
