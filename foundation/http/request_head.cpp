/*
 * Answers lookups on a parsed head with views and spans into it, so the results last no longer
 * than the head and its bytes.
 */
#include "foundation/http/request_head.hpp"

#include <algorithm>

namespace torv::http {
namespace {

char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const zero_copy_abs_path* find_path(const request_target& target) {
  const auto* const uri = std::get_if<zero_copy_absolute_uri>(&target.form);
  if (!uri) return std::get_if<zero_copy_abs_path>(&target.form);
  const auto* const hierarchy = std::get_if<zero_copy_hier_part>(&uri->part);
  if (!hierarchy) return nullptr;
  const auto* const net_path = std::get_if<zero_copy_net_path>(&hierarchy->path);
  return net_path ? &net_path->path : std::get_if<zero_copy_abs_path>(&hierarchy->path);
}

}  // namespace

std::span<const path_segment> request_target::segments() const {
  const zero_copy_abs_path* const path = find_path(*this);
  if (!path) return {};
  return {path->segments.begin(), path->segments.size()};
}

// The lengths are compared as well, so a mere prefix does not match: "Host" equals "hOST" but not
// "Hos".
bool value_equals_ignore_case(std::string_view value, std::string_view text) {
  // Mostly the letters are in the case of the text as well, which is the quicker comparison.
  return value == text || std::equal(value.begin(), value.end(), text.begin(), text.end(),
                                     [](char a, char b) { return to_lower(a) == to_lower(b); });
}

boost::optional<std::string_view> find_header(const request_head& head, std::string_view name) {
  // A linear search, in which later fields of the same name are passed over.
  for (const header_field& field : head.fields) {
    if (value_equals_ignore_case(field.name, name)) return field.value;
  }
  return boost::none;
}

}  // namespace torv::http
