#pragma once

#include "foundation/http/request_head.hpp"

namespace torv::http {

enum class parse_result {
  matched = 0,
  /// The bytes end inside the head: parse again, from its start, once there are more.
  incomplete = 1,
  // All others refuse the head.
  unexpected_character = 2,
  digit_expected = 5,
  cr_expected = 8,
  lf_expected = 9,
  unknown_method = 11,
  capacity_exceeded = 21,
};

/// Parses one request head in place, without allocating. `position` ends up behind the head, or
/// where it was refused. Bytes behind that point never change the answer.
parse_result parse_request_head(const char*& position, const char* end, request_head& head);

}  // namespace torv::http
