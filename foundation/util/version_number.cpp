#include "foundation/util/version_number.hpp"

#include <charconv>
#include <ostream>

namespace torv::util {
namespace {

bool parse_number(std::string_view text, unsigned& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

constinit const VersionNumber VersionNumber::unknown;

VersionNumber::VersionNumber(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return;
  const std::size_t first = text.find_first_not_of(blanks);
  const std::size_t last = text.find_last_not_of(blanks);

  unsigned major = 0;
  unsigned minor = 0;
  if (parse_number(text.substr(first, dot - first), major) &&
      parse_number(text.substr(dot + 1, last - dot), minor)) {
    *this = VersionNumber(major, minor);
  }
}

std::ostream& operator<<(std::ostream& out, const VersionNumber& version) {
  if (version == VersionNumber::unknown) return out << "unknown";
  return out << version.major() << '.' << version.minor();
}

}  // namespace torv::util
