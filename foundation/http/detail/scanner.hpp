#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace torv::http::detail {

/// The classes of characters that the grammar of a request head speaks of, as bits.
namespace chars {

using set = std::uint16_t;

inline constexpr set blank = 0x0001;
inline constexpr set mark = 0x0002;
inline constexpr set text = 0x0004;  // all but CR, LF and NUL
inline constexpr set token = 0x0008;
inline constexpr set digit = 0x0010;
inline constexpr set alpha = 0x0020;
inline constexpr set reserved = 0x0040;
inline constexpr set hex = 0x0080;
inline constexpr set no_slash_extra = 0x0100;
inline constexpr set path_extra = 0x0200;
inline constexpr set userinfo_extra = 0x0400;
inline constexpr set scheme_extra = 0x1000;

inline constexpr set alphanumeric = alpha | digit;
inline constexpr set unreserved = alphanumeric | mark;
inline constexpr set uric = unreserved | reserved;
inline constexpr set pchar = unreserved | path_extra;

inline constexpr std::array<set, 256> table = [] {
  std::array<set, 256> classes{};
  const auto add = [&](set bits, std::string_view members) {
    for (const unsigned char member : members) classes[member] |= bits;
  };
  for (std::size_t c = 1; c < classes.size(); ++c) {
    if (c != '\r' && c != '\n') classes[c] = text;
  }
  add(blank, " \t");
  add(mark, "!'()*-._~");
  add(token, "!#$%&'*+-.^_`|~");
  add(token | digit | hex, "0123456789");
  add(token | alpha, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  add(reserved, ";/?:@&=+$,");
  add(hex, "ABCDEFabcdef");
  add(no_slash_extra, ";?:@&=+$,");
  add(path_extra, ":@&=+$,");
  add(userinfo_extra, ";:&=+$,");
  add(scheme_extra, "+-.");
  return classes;
}();

constexpr bool contains(set classes, char c) {
  return (table[static_cast<unsigned char>(c)] & classes) != 0;
}

}  // namespace chars

/// A position in bytes that may stop anywhere. To the rules their end is just something that
/// matches nothing; the scanner remembers that one of them looked there, which voids the verdict.
class scanner {
 public:
  scanner(const char* first, const char* end) : position_(first), end_(end) {}

  const char* position() const { return position_; }
  void rewind(const char* position) { position_ = position; }
  std::string_view since(const char* first) const { return {first, position_}; }
  /// What is left, as far as it has come; looking at it voids nothing.
  std::string_view ahead() const { return {position_, end_}; }
  /// Whether more bytes could have changed any answer so far.
  bool starved() const { return starved_; }

  bool sees(chars::set classes) { return !at_end() && chars::contains(classes, *position_); }
  bool next_is(char c) { return !at_end() && *position_ == c; }

  // Each of these moves past what it matches, and stays where it is otherwise.

  bool take(char c) { return next_is(c) && advance(); }
  bool take_one_of(chars::set classes) { return sees(classes) && advance(); }

  std::string_view take_run(chars::set classes) {
    const char* const first = position_;
    const char* last = first;  // kept out of the members, where the loop would store it each time
    while (last != end_ && chars::contains(classes, *last)) ++last;
    starved_ |= last == end_;
    position_ = last;
    return since(first);
  }

  /// Matches `rule` as a whole or not at all.
  bool attempt(auto rule) {
    const char* const first = position_;
    if (rule()) return true;
    position_ = first;
    return false;
  }

  /// Decimal digits, modulo 2^64.
  bool take_number(std::uint64_t& value) {
    const std::string_view digits = take_run(chars::digit);
    value = 0;
    for (const char digit : digits) value = value * 10 + static_cast<unsigned>(digit - '0');
    return !digits.empty();
  }

 private:
  bool advance() {
    ++position_;
    return true;
  }

  bool at_end() {
    if (position_ != end_) return false;
    starved_ = true;
    return true;
  }

  const char* position_;
  const char* const end_;
  bool starved_ = false;
};

}  // namespace torv::http::detail
