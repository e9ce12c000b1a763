/*
 * Parses and prints two-part version numbers, with unknown as the result of failed parsing.
 */
#include "foundation/util/version_number.hpp"

#include <ostream>

#include "foundation/util/text.hpp"

namespace torv::util {

constinit const VersionNumber VersionNumber::unknown;

VersionNumber::VersionNumber(std::string_view text) {
  text = trim(text, " \t\r\n");
  const std::size_t dot = text.find('.');
  // Only the first dot splits: "1.2.3" gives the minor part "2.3", which is no number, so the
  // version stays unknown.
  if (dot == std::string_view::npos) return;
  const auto major = parse_number<unsigned>(text.substr(0, dot));
  const auto minor = parse_number<unsigned>(text.substr(dot + 1));
  if (major && minor) *this = VersionNumber(*major, *minor);
}

std::ostream& operator<<(std::ostream& out, const VersionNumber& version) {
  if (version == VersionNumber::unknown) return out << "unknown";
  return out << version.major() << '.' << version.minor();
}

}  // namespace torv::util
