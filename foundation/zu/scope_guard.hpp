#pragma once

#include <utility>

#include <boost/function.hpp>

namespace zu::util {

/// Runs a function when its scope is left, unless it has been run before.
class scope_guard {
 public:
  explicit scope_guard(boost::function<void()> action) : action_(std::move(action)) {}
  scope_guard(const scope_guard&) = delete;
  scope_guard& operator=(const scope_guard&) = delete;

  ~scope_guard() {
    try {
      invoke();
    } catch (...) {
      // The scope may be left by an exception already.
    }
  }

  void invoke() {
    if (const auto action = std::exchange(action_, {})) action();
  }

 private:
  boost::function<void()> action_;
};

}  // namespace zu::util
