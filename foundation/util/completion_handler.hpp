#pragma once

#include <boost/function.hpp>
#include <boost/system/error_code.hpp>

namespace torv::util {

/// Receives the outcome of an operation that has no other result.
using completion_handler = boost::function<void(const boost::system::error_code&)>;

/// Takes a handler out of its slot, which is then empty: the step before calling it.
template <class Signature>
boost::function<Signature> take(boost::function<Signature>& slot) {
  boost::function<Signature> handler(std::move(slot));
  slot.clear();  // NOLINT(bugprone-use-after-move)
  return handler;
}

}  // namespace torv::util
