#pragma once

#include "foundation/service/io_service_startable.hpp"
#include "src/scheduler/scheduler.hpp"
#include "src/worker_manager/memory_updater.hpp"
#include "src/worker_manager/worker_process_factory.hpp"

namespace torv::master::worker_manager {

/// The startable that keeps one place in a pool filled with a worker process.
///
/// It has started when its first worker has. It replaces a worker that exits, and kills one whose
/// connection has failed. Its stop lets the worker finish its call, asks it to exit, and kills it
/// if it has not after 20 seconds. `memory_callback` hears of the worker's size every interval.
service::startable_ptr make_worker_monitor(
    service::io_service_context& context, const factory_ptr& factory,
    const scheduler::registry_ptr& registry, const util::duration& memory_check_interval,
    const boost::optional<memory_callback_type>& memory_callback);

}  // namespace torv::master::worker_manager
