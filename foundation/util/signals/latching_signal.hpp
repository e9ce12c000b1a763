#pragma once

#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/variant/get.hpp>

// Boost.Signals2 is slow to compile: include this header from sources, not from other headers.

namespace torv::util::signals {

template <class Signature>
class latching_signal;

/// A signal that fires once and remembers it: a slot connected later is called at once.
///
/// It has no lock. An owner that shares it among threads uses the deferred forms under its own
/// mutex and calls what they return after unlocking, as `concurrent_latching_signal` does.
template <class... Args>
class latching_signal<void(Args...)> {
 public:
  using slot_type = boost::function<void(Args...)>;
  /// Empty where the slot has been called instead of connected.
  using optional_connection = boost::optional<boost::signals2::connection>;
  using deferred_invocation = boost::function<void()>;

  latching_signal() { reset(); }

  /// Calls the slots, then latches. Throws `boost::bad_get` when it has fired before.
  void operator()(Args... args) {
    (*unfired_signal())(args...);
    latch(args...);
  }

  /// Latches now; the slots connected so far are called by the result.
  deferred_invocation deferred_invoke(Args... args) {
    auto signal = unfired_signal();
    latch(args...);
    return [signal = std::move(signal), values = *latched_] { std::apply(*signal, values); };
  }

  optional_connection connect(const slot_type& slot) { return deferred_connect(slot)(); }

  /// Connects now or, when latched, leaves the call of the slot to the result.
  boost::function<optional_connection()> deferred_connect(const slot_type& slot) {
    if (!latched_) {
      return [connection = signal_->connect(slot)] { return optional_connection(connection); };
    }
    return [slot, values = *latched_] {
      std::apply(slot, values);
      return optional_connection();
    };
  }

  bool is_latched() const { return latched_.has_value(); }

  /// Forgets the latched values and every connection.
  void reset() {
    signal_ = boost::make_shared<signal_type>();
    latched_.reset();
  }

 private:
  using signal_type = boost::signals2::signal<void(Args...)>;

  boost::shared_ptr<signal_type> unfired_signal() const {
    if (latched_) boost::throw_exception(boost::bad_get());
    return signal_;
  }

  void latch(Args... args) {
    latched_.emplace(args...);
    signal_.reset();
  }

  boost::shared_ptr<signal_type> signal_;
  boost::optional<std::tuple<std::decay_t<Args>...>> latched_;
};

template <class Signature>
class concurrent_latching_signal;

/// A latching signal for any number of threads. Every slot is called exactly once, outside the
/// lock: by the thread that fires, or by its own thread when it comes too late.
template <class... Args>
class concurrent_latching_signal<void(Args...)> {
  using unlocked = latching_signal<void(Args...)>;

 public:
  /// Only the first emission counts; later ones do nothing.
  void operator()(Args... args) {
    std::unique_lock lock(mutex_);
    if (signal_.is_latched()) return;
    const auto call_slots = signal_.deferred_invoke(args...);
    lock.unlock();
    call_slots();
  }

  typename unlocked::optional_connection connect(const typename unlocked::slot_type& slot) {
    std::unique_lock lock(mutex_);
    const auto finish = signal_.deferred_connect(slot);
    lock.unlock();
    return finish();
  }

  bool is_latched() const {
    const std::lock_guard lock(mutex_);
    return signal_.is_latched();
  }

 private:
  mutable std::mutex mutex_;
  unlocked signal_;
};

}  // namespace torv::util::signals
