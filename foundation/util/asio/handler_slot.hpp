#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/function.hpp>

namespace torv::util::asio {

/// Stores `handler` in `slot`, where a handler waits for its operation; `util::take` is the way
/// out. `slot = handler` would make a function of it and then swap that in, which moves a function
/// three times more. Inlined, since a handler that copies as bytes then costs a few moves.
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

}  // namespace torv::util::asio
