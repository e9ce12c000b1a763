#pragma once

#include "src/worker_manager/worker_monitor.hpp"

namespace torv::master::worker_manager {

/// When a worker that works well is replaced all the same.
struct RestartPolicy {
  explicit RestartPolicy(const config::ServerSettings& settings);

  boost::optional<util::duration> restart_interval;
  boost::optional<std::uint64_t> memory_limit;
  boost::optional<util::duration> memory_limit_interval;
  util::duration memory_check_interval;
};

/// One worker of a pool, as a startable: a monitor that gives way to a new one, with a new process,
/// whenever the worker has grown too old or too large.
service::startable_ptr make_monitored_worker(
    const RestartPolicy& policy, service::io_service_context& context, const factory_ptr& factory,
    const scheduler::registry_ptr& registry,
    boost::optional<memory_callback_type> memory_callback = {});

}  // namespace torv::master::worker_manager
