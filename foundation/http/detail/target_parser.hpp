#pragma once

#include "foundation/http/detail/scanner.hpp"
#include "foundation/http/request_head.hpp"

namespace torv::http::detail {

/// Something always matches, if only an empty authority. False when a path has more segments, or a
/// segment more parameters, than the record holds.
bool parse_request_target(scanner& input, request_target& target);

}  // namespace torv::http::detail
