#pragma once

#include "foundation/service/io_service_startable.hpp"
#include "platform/config/server_settings.hpp"
#include "platform/vtx_install/installation_map.hpp"
#include "src/common/server_environment.hpp"
#include "src/scheduler/scheduler_service.hpp"

namespace torv::master::worker_manager {

/// The workers that the settings ask for: in wait mode those that connect to an endpoint, which is
/// printed; else test workers, one pool or several, by the number of runtime roots.
///
/// The I/O service has work for as long as the service or its scheduler exists, and must outlive
/// the environment's thread scope. Throws when there is no listening for workers, and for a target
/// above its trigger.
scheduler::scheduler_service_ptr make_scheduler_service(
    const config::ServerSettings& settings, ServerEnvironment& environment,
    const vtx_install::VTXInstallationMap& installations, service::io_service_context& context);

}  // namespace torv::master::worker_manager
