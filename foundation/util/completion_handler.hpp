#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/function.hpp>
#include <boost/system/error_code.hpp>

namespace torv::util {

/// Receives the outcome of an operation that has no other result.
using completion_handler = boost::function<void(const boost::system::error_code&)>;

/// Stores `handler` in `slot`, where a handler waits for its operation; `take` is the way out. The
/// slot is empty, or what it holds may go first: `slot = handler` would make a function of the
/// handler and then swap that in, which moves a function three times more. Inlined, since a handler
/// that copies as bytes then costs a few moves.
template <class Signature, class Handler>
requires std::same_as<std::remove_cvref_t<Handler>, boost::function<Signature>>
[[gnu::always_inline]] inline void put(boost::function<Signature>& slot, Handler&& handler) {
  if (&slot == &handler) return;
  std::destroy_at(&slot);
  try {
    std::construct_at(&slot, std::forward<Handler>(handler));
  } catch (...) {
    std::construct_at(&slot);  // empty, as a failed assignment leaves it
    throw;
  }
}

/// Takes a handler out of its slot, which is then empty: the step before calling it. Inlined, as
/// `put`.
template <class Signature>
[[gnu::always_inline]] inline boost::function<Signature> take(boost::function<Signature>& slot) {
  boost::function<Signature> handler(std::move(slot));
  slot.clear();  // NOLINT(bugprone-use-after-move)
  return handler;
}

}  // namespace torv::util
