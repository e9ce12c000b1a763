#include "src/component_manager/deploy_zpk.hpp"

#include <optional>

#include <boost/throw_exception.hpp>

namespace torv::master {

using component_manager::ComponentMetaData;
using vtx_install::VTXInstallationMap;
using zu::filesystem::upath;

ComponentMetaData classify_zpk(const vtx_install::ZPKFile& archive,
                               const VTXInstallationMap& installations) {
  for (const auto& [id, installation] : installations) {
    if (installation.zpk_info(archive)) return ComponentMetaData(id);
  }
  BOOST_THROW_EXCEPTION(
      std::runtime_error("ZPK not supported by the installed VORTAN Runtime versions"));
}

ComponentMetaData deploy_zpk(const vtx_install::ZPKFile& archive, const upath& deploy_directory,
                             const VTXInstallationMap& installations, const std::stop_token& stop) {
  std::optional<ComponentMetaData> metadata;
  try {
    metadata = classify_zpk(archive, installations);
    installations.find(metadata->vtx_id())->extract_zpk(archive, deploy_directory, stop);
  } catch (...) {
    // What a file seemed to hold while it was written says nothing of the file.
    if (!archive.has_changed()) throw;
  }
  if (archive.has_changed()) {
    BOOST_THROW_EXCEPTION(std::runtime_error("the file changed while it was read"));
  }
  return *metadata;
}

archive_deploy_function make_archive_deploy_function(const VTXInstallationMap& installations) {
  return [installations](const vtx_install::ZPKFile& archive, const upath& deploy_directory,
                         const std::stop_token& stop) {
    return deploy_zpk(archive, deploy_directory, installations, stop);
  };
}

}  // namespace torv::master
