#pragma once

#include <stop_token>

#include "platform/vtx_install/installation_map.hpp"
#include "src/component_manager/component_binder.hpp"

namespace torv::master {

/// Deploys an opened archive into a directory, giving up once `stop` is requested.
using archive_deploy_function = boost::function<component_manager::ComponentMetaData(
    const vtx_install::ZPKFile& archive, const zu::filesystem::upath& deploy_directory,
    std::stop_token stop)>;

/// Names the first runtime that accepts the archive. Throws when none does.
component_manager::ComponentMetaData classify_zpk(
    const vtx_install::ZPKFile& archive, const vtx_install::VTXInstallationMap& installations);

/// Has the runtime that accepts the archive extract it. Its manifest and its content thus come from
/// one file, even when another is renamed over it meanwhile; and a file that is written meanwhile
/// is refused, since they might come from two of its states.
component_manager::ComponentMetaData deploy_zpk(
    const vtx_install::ZPKFile& archive, const zu::filesystem::upath& deploy_directory,
    const vtx_install::VTXInstallationMap& installations, const std::stop_token& stop = {});

/// `deploy_zpk`, with a copy of `installations`.
archive_deploy_function make_archive_deploy_function(
    const vtx_install::VTXInstallationMap& installations);

}  // namespace torv::master
