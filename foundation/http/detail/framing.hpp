#pragma once

#include "foundation/http/request_head.hpp"

namespace torv::http::detail {

enum class body_framing { length, chunked, until_close };

/// What a request's head says about its body and about the connection.
struct request_framing {
  struct refusal {
    unsigned status;
    const char* message;
  };

  /// Where the request ends is unclear; the other members then mean nothing.
  boost::optional<refusal> refused;
  body_framing body = body_framing::length;
  /// For `body_framing::length`.
  std::size_t length = 0;
  /// False for a method that takes no body: what it sends all the same is only skipped.
  bool method_takes_body = false;
  bool persistent = false;
  bool expects_continue = false;
};

/// Refuses whatever a proxy in front of us could frame differently.
request_framing decide_framing(const request_head& head);

}  // namespace torv::http::detail
