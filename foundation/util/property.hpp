#pragma once

#include <compare>
#include <type_traits>
#include <utility>

namespace torv::util {

/// A member of a record that is its own accessors: `record.port()` reads it, and
/// `record.port(8080)` sets it.
template <class T>
class property {
 public:
  property() = default;
  template <class Initial>
  requires std::is_convertible_v<Initial, T> property(Initial initial)
      : value_(std::move(initial)) {}

  const T& operator()() const { return value_; }
  T& operator()() { return value_; }
  void operator()(T value) { value_ = std::move(value); }

  std::weak_ordering operator<=>(const property&) const = default;

 private:
  T value_{};
};

}  // namespace torv::util
