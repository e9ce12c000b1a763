#pragma once

#include <compare>
#include <iosfwd>
#include <string_view>

namespace torv::util {

/// MAJOR.MINOR, or `unknown`, which orders before every version.
class VersionNumber {
 public:
  static const VersionNumber unknown;

  constexpr VersionNumber(unsigned major, unsigned minor)
      : known_(true), major_(major), minor_(minor) {}
  /// `unknown` for any text but two numbers and a dot, with or without white space around them.
  explicit VersionNumber(std::string_view text);

  unsigned major() const { return major_; }
  unsigned minor() const { return minor_; }

  auto operator<=>(const VersionNumber&) const = default;

 private:
  constexpr VersionNumber() = default;

  bool known_ = false;
  unsigned major_ = 0;
  unsigned minor_ = 0;
};

/// "1.0", or "unknown".
std::ostream& operator<<(std::ostream& out, const VersionNumber& version);

}  // namespace torv::util
