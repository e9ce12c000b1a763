#pragma once

#include <span>

#include "foundation/http/uri.hpp"

namespace torv::http {

enum class request_method { options, get, head, post, put, delete_, trace, connect, none };

struct request_target {
  /// The segments of the path, whichever form holds it; none for a target without a path.
  std::span<const path_segment> segments() const;

  std::string_view raw;
  /// The first is the asterisk.
  std::variant<std::string_view, zero_copy_absolute_uri, zero_copy_abs_path, zero_copy_authority>
      form;
  /// Of the absolute-path form.
  boost::optional<std::string_view> query;
};

struct http_version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
};

struct header_field {
  std::string_view name;
  /// With its trailing blanks and its continuation lines.
  std::string_view value;
};

/// A parsed request head. Every text points into the bytes that were parsed.
struct request_head {
  request_method method = request_method::none;
  request_target target;
  http_version version;
  util::bounded_vector<header_field, 50> fields;
};

/// Folds ASCII letters only, and trims nothing.
bool value_equals_ignore_case(std::string_view value, std::string_view text);

/// The value of the first field of that name, in any letter case.
boost::optional<std::string_view> find_header(const request_head& head, std::string_view name);

}  // namespace torv::http
