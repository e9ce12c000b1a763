#pragma once

#include "foundation/service/io_service_startable.hpp"
#include "foundation/util/duration.hpp"
#include "src/component_manager/deploy_zpk.hpp"

namespace torv::master::auto_deploy {

/// A startable that keeps the bindings in step with a folder: NAME.zpk is the component NAME. It
/// scans inside its start, which fails when the folder can't be listed, and from then on on its
/// strand, `interval` after each scan.
///
/// An archive that can't be deployed is logged, leaves the running version serving, and is tried
/// again when it changes. The names stay bound until the startable is destroyed.
service::startable_ptr make_auto_deploy_manager(
    service::io_service_context& context, const util::duration& interval,
    const zu::filesystem::upath& folder,
    const boost::shared_ptr<component_manager::ComponentBinder>& binder,
    const archive_deploy_function& deploy);

}  // namespace torv::master::auto_deploy
