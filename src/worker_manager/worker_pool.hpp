#pragma once

#include <cstddef>

#include "foundation/service/io_service_startable.hpp"
#include "foundation/util/thread/async_thread.hpp"
#include "platform/config/server_settings.hpp"
#include "platform/vtx_install/installation_map.hpp"
#include "src/common/profile_state.hpp"
#include "src/scheduler/scheduler_service.hpp"

// The pools that the master fills itself. Building one starts nothing. Each worker process is
// watched by a thread of `threads`, whose scope must end before the I/O service is destroyed.

namespace torv::master::worker_manager {

/// `worker_count` workers inside the master.
scheduler::scheduler_service_ptr make_local_test_worker_pool(
    boost::asio::io_context& io, std::size_t worker_count,
    const boost::intrusive_ptr<ProfileState>& profile);

/// `worker_count` processes of the first runtime in the settings, which start with the service.
scheduler::scheduler_service_ptr make_worker_pool(
    const config::ServerSettings& settings, service::io_service_context& context,
    std::size_t worker_count, const util::thread::async_thread_context& threads,
    const boost::intrusive_ptr<ProfileState>& profile);

/// A pool for each runtime, whose processes start on demand. `worker_count` is the most that one
/// runtime gets, and also the most that are in use at a time over all runtimes.
scheduler::scheduler_service_ptr make_multi_worker_pool(
    const config::ServerSettings& settings, service::io_service_context& context,
    const vtx_install::VTXInstallationMap& installations, std::size_t worker_count,
    const util::thread::async_thread_context& threads,
    const boost::intrusive_ptr<ProfileState>& profile);

}  // namespace torv::master::worker_manager
