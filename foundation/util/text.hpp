/*
 * Trims string views without copying and parses whole strings as numbers; results of trimming
 * point into the caller's text.
 */
#pragma once

#include <algorithm>
#include <charconv>
#include <string_view>

#include <boost/optional.hpp>

namespace torv::util {

inline constexpr std::string_view white_space = " \t\r\n\v\f";

constexpr std::string_view trim_right(std::string_view text, std::string_view characters) {
  // When all characters are stripped, npos + 1 wraps to 0 and the result is empty.
  return text.substr(0, text.find_last_not_of(characters) + 1);
}

constexpr std::string_view trim(std::string_view text, std::string_view characters = white_space) {
  text.remove_prefix(std::min(text.find_first_not_of(characters), text.size()));
  return trim_right(text, characters);
}

/// None for anything but a decimal number that `Integer` can hold.
template <class Integer>
boost::optional<Integer> parse_number(std::string_view text) {
  Integer number{};
  const char* const end = text.data() + text.size();
  // Parsing stops at the first foreign character, so "12x" leaves ptr short of end and yields
  // none.
  const auto result = std::from_chars(text.data(), end, number);
  return boost::make_optional(result.ec == std::errc() && result.ptr == end, number);
}

}  // namespace torv::util
