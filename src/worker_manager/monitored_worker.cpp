#include "src/worker_manager/monitored_worker.hpp"

#include <boost/make_shared.hpp>

#include "foundation/service/auto_restart.hpp"
#include "foundation/service/time_trigger.hpp"
#include "src/worker_manager/memory_trigger.hpp"

namespace torv::master::worker_manager {

RestartPolicy::RestartPolicy(const config::ServerSettings& settings)
    : restart_interval(settings.worker_restart_interval()),
      memory_limit(settings.worker_restart_memory_limit()),
      memory_limit_interval(settings.worker_restart_memory_limit_interval()),
      memory_check_interval(
          settings.worker_memory_check_interval().value_or(boost::posix_time::seconds(22))) {}

service::startable_ptr make_monitored_worker(
    const RestartPolicy& policy, service::io_service_context& context, const factory_ptr& factory,
    const scheduler::registry_ptr& registry,
    boost::optional<memory_callback_type> memory_callback) {
  const auto too_old = boost::make_shared<service::time_trigger>(
      context.io_service(), policy.restart_interval.value_or(boost::posix_time::pos_infin));
  const auto too_large = boost::make_shared<MemoryTrigger>(
      context.io_service(), policy.memory_limit, policy.memory_limit_interval);
  if (policy.memory_limit) {
    memory_callback = memory_callback_type([callers = memory_callback, too_large](auto bytes) {
      if (callers) (*callers)(bytes);
      too_large->update_memory_usage(bytes);
    });
  }

  const auto make_monitor = [=, &context, interval = policy.memory_check_interval] {
    return make_worker_monitor(context, factory, registry, interval, memory_callback);
  };
  using either = service::whichever_comes_first_trigger<service::time_trigger, MemoryTrigger>;
  return new service::auto_restart::service(context, make_monitor,
                                            new service::typed_trigger(either(too_old, too_large)));
}

}  // namespace torv::master::worker_manager
