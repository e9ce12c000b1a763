#include "platform/vtx_install/installation_map.hpp"

#include <set>

#include <boost/lexical_cast.hpp>

namespace torv::vtx_install {
namespace {

json::Value to_json(const util::VersionNumber& version) {
  if (version == util::VersionNumber::unknown) return nullptr;
  return boost::json::string(boost::lexical_cast<std::string>(version));
}

}  // namespace

boost::optional<VTXInstallation> VTXInstallationMap::find(VTXInstallationIdentifier id) const {
  const auto found = installations_.find(id);
  if (found == installations_.end()) return boost::none;
  return found->second;
}

json::Value VTXInstallationMap::vtx_list() const {
  boost::json::array list;
  for (const auto& [id, installation] : installations_) {
    list.push_back(
        boost::json::object{{"id", id.value()},
                            {"root", zu::to_valid_utf8(installation.vtx_root().native())},
                            {"version", to_json(installation.version())}});
  }
  return list;
}

VTXInstallationMap construct_vtx_installation_map(const std::vector<zu::filesystem::upath>& roots) {
  VTXInstallationMap::map_type installations;
  std::set<zu::filesystem::upath> seen;
  std::uint32_t last_id = 0;
  for (const auto& root : roots) {
    const VTXInstallation installation(root);
    if (!seen.insert(installation.vtx_root()).second) continue;
    installations.emplace(VTXInstallationIdentifier(++last_id), installation);
  }
  return VTXInstallationMap(std::move(installations));
}

}  // namespace torv::vtx_install
