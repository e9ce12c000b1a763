#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include <boost/optional.hpp>

#include "foundation/util/bounded_vector.hpp"

// The parts of a URI. Every text points into the bytes that were parsed, and is still escaped.

namespace torv::http {

struct path_segment {
  std::string_view text;
  /// What follows each ';'.
  util::bounded_vector<std::string_view, 3> parameters;
};

/// A lone slash is one empty segment.
struct zero_copy_abs_path {
  util::bounded_vector<path_segment, 20> segments;
};

using ipv4_address = std::array<std::uint8_t, 4>;

struct zero_copy_server {
  std::string_view userinfo;
  std::variant<std::string_view, ipv4_address> host;
  boost::optional<std::uint64_t> port;
};

struct zero_copy_authority {
  zero_copy_server server;
};

struct zero_copy_net_path {
  zero_copy_authority authority;
  /// Without segments where the URI has no path.
  zero_copy_abs_path path;
};

struct zero_copy_hier_part {
  std::variant<zero_copy_net_path, zero_copy_abs_path> path;
  std::string_view query;
};

struct zero_copy_absolute_uri {
  std::string_view scheme;
  /// The opaque part, or the hierarchical one.
  std::variant<std::string_view, zero_copy_hier_part> part;
};

}  // namespace torv::http
