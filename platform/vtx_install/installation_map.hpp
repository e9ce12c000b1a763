#pragma once

#include <map>
#include <vector>

#include "foundation/json/json.hpp"
#include "platform/vtx_install/identifier.hpp"
#include "platform/vtx_install/installation.hpp"

namespace torv::vtx_install {

/// The installed runtimes, by ascending identifier: the order in which they are tried and listed.
class VTXInstallationMap {
 public:
  using map_type = std::map<VTXInstallationIdentifier, VTXInstallation>;

  VTXInstallationMap() = default;
  explicit VTXInstallationMap(map_type installations) : installations_(std::move(installations)) {}

  map_type::const_iterator begin() const { return installations_.begin(); }
  map_type::const_iterator end() const { return installations_.end(); }
  bool empty() const { return installations_.empty(); }

  boost::optional<VTXInstallation> find(VTXInstallationIdentifier id) const;

  /// `[{"id": 1, "root": "...", "version": "1.0"}]`, an unknown version as null.
  json::Value vtx_list() const;

 private:
  map_type installations_;
};

/// Roots that lead to the same folder count once.
VTXInstallationMap construct_vtx_installation_map(const std::vector<zu::filesystem::upath>& roots);

}  // namespace torv::vtx_install
