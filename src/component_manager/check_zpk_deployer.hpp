#pragma once

#include "foundation/service/startable.hpp"
#include "src/component_manager/deploy_zpk.hpp"

namespace torv::master::check_zpk_deploy {

/// A startable that binds the check component of each runtime as zeb_check_MAJOR_MINOR, inside its
/// start. A runtime that can't supply one is logged and skipped. The names stay bound until the
/// startable is destroyed.
service::startable_ptr make_check_zpk_deployer(
    const vtx_install::VTXInstallationMap& installations,
    const boost::shared_ptr<component_manager::ComponentBinder>& binder,
    const archive_deploy_function& deploy, const logging::logger& logger);

}  // namespace torv::master::check_zpk_deploy
