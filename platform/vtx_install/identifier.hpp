#pragma once

#include <compare>
#include <cstdint>
#include <ostream>

namespace torv::vtx_install {

/// Names an installed runtime: 1, 2, ... in the order of the settings. The default, 0, is none.
class VTXInstallationIdentifier {
 public:
  VTXInstallationIdentifier() = default;
  explicit VTXInstallationIdentifier(std::uint32_t value) : value_(value) {}

  std::uint32_t value() const { return value_; }

  auto operator<=>(const VTXInstallationIdentifier&) const = default;

 private:
  std::uint32_t value_ = 0;
};

inline std::ostream& operator<<(std::ostream& out, VTXInstallationIdentifier id) {
  return out << id.value();
}

}  // namespace torv::vtx_install
