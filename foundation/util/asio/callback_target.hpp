#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "foundation/util/asio/executor.hpp"

namespace torv::util::asio {

// How a callback reaches the strand.
struct using_dispatch {};  ///< inside the call where the strand allows that, else queued
struct using_post {};      ///< always queued

// How often a callback acts.
struct called_many_times {};
struct called_once {};  ///< and then lets go of its target; copies made earlier stay armed

/// Gives a component `T` its strand, and turns its members into callbacks that any thread may call:
/// a callback keeps the component alive, copies its arguments and runs the member on the strand.
///
///     timer_.async_wait(interval_, callback(&Clock::tick));
///     worker.shutdown(callback<using_post, called_once>(&Monitor::on_shutdown, token));
///
/// `T` needs a `shared_from_this()`, of either kind.
template <class T>
class callback_target {
 public:
  /// `bound` goes in front of the arguments of each call.
  template <class Dispatch = using_dispatch, class Calls = called_many_times, class Member,
            class... Bound>
  auto callback(Member member, Bound... bound) {
    return wrap<Dispatch, Calls>(
        [member, ... bound = std::move(bound)](T& target, const auto&... args) {
          std::invoke(member, target, bound..., args...);
        });
  }

  /// The same with the member named at compile time, which the callback then need not carry. With
  /// up to two pointers bound it is small enough for a `boost::function` to hold in place.
  ///
  ///     check(callback<&Pool::on_checked, using_dispatch, called_once>(entry));
  template <auto member, class Dispatch = using_dispatch, class Calls = called_many_times,
            class... Bound>
  auto callback(Bound... bound) {
    return wrap<Dispatch, Calls>([... bound = std::move(bound)](T& target, const auto&... args) {
      std::invoke(member, target, bound..., args...);
    });
  }

  /// Calls `member` on the strand, as a callback that is called right away would.
  template <class Member, class... Args>
  void call_on_strand(Member member, Args&&... args) {
    callback<using_dispatch, called_once>(member)(std::forward<Args>(args)...);
  }

  const light_strand& strand() const { return strand_; }
  /// For the assertion at the top of a member that only the strand may run.
  bool on_strand() const { return strand_.running_in_this_thread(); }

 protected:
  explicit callback_target(boost::asio::io_context& io) : strand_(io.get_executor()) {}
  ~callback_target() = default;

 private:
  template <class Dispatch, class Calls, class Pointer, class Action>
  struct callback_wrapper;

  template <class Dispatch, class Calls, class Action>
  auto wrap(Action action) {
    auto self = static_cast<T*>(this)->shared_from_this();
    return callback_wrapper<Dispatch, Calls, decltype(self), Action>{std::move(self),
                                                                     std::move(action)};
  }

  template <class Dispatch, class Calls, class Pointer, class Action>
  struct callback_wrapper {
    template <class... Args>
    void operator()(Args&&... args) const {
      Pointer self = std::is_same_v<Calls, called_once> ? std::move(target) : target;
      if (!self) return;
      const light_strand& strand = static_cast<callback_target&>(*self).strand_;
      auto call = [self, action = action, ... args = std::forward<Args>(args)] {
        action(*self, args...);
      };
      // `self` outlives the hand-over: the call may finish, and drop its own reference, on another
      // thread while this one is still inside the strand object.
      if constexpr (std::is_same_v<Dispatch, using_post>) {
        strand.post(std::move(call));
      } else {
        strand.dispatch(std::move(call));
      }
    }

    mutable Pointer target;
    Action action;
  };

  light_strand strand_;
};

}  // namespace torv::util::asio
