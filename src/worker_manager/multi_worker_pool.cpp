#include <limits>
#include <map>

#include <boost/numeric/conversion/cast.hpp>

#include "foundation/service/links.hpp"
#include "src/scheduler/multi_pool_manager.hpp"
#include "src/scheduler/queue_scheduler.hpp"
#include "src/worker_manager/monitored_worker.hpp"
#include "src/worker_manager/worker_pool.hpp"
#include "worker_protocol/worker_token_generator.hpp"

namespace torv::master::worker_manager {
namespace {

using scheduler::MultiPoolManager;
using scheduler::QueueScheduler;

struct runtime {
  boost::intrusive_ptr<QueueScheduler> pool;
  factory_ptr factory;
};
using runtime_map = std::map<vtx_install::VTXInstallationIdentifier, runtime>;

/// The target is the trigger, unless it has been set too.
template <class Measure>
void read_limits(const boost::optional<config::TriggerAndTarget<Measure>>& limits,
                 const Measure& default_trigger, Measure& trigger, Measure& target) {
  const auto given = limits.value_or(config::TriggerAndTarget<Measure>());
  trigger = given.trigger().value_or(default_trigger);
  target = given.target().value_or(trigger);
}

scheduler::PoolParameters pool_parameters(const config::ServerSettings& settings,
                                          std::size_t worker_count) {
  const auto given = settings.worker_pool_settings().value_or(config::WorkerPoolSettings());
  scheduler::PoolParameters parameters;
  parameters.num_workers(boost::numeric_cast<std::uint32_t>(worker_count));
  read_limits(given.memory_limit(), std::numeric_limits<std::uint64_t>::max(),
              parameters.memory_trigger(), parameters.memory_target());
  read_limits<util::duration>(given.queue_time(), boost::posix_time::milliseconds(250),
                              parameters.queue_time_trigger(), parameters.queue_time_target());
  return parameters;
}

boost::intrusive_ptr<MultiPoolManager> make_manager(service::io_service_context& context,
                                                    const scheduler::PoolParameters& parameters,
                                                    const RestartPolicy& policy,
                                                    const runtime_map& runtimes) {
  return new MultiPoolManager(
      context, parameters,
      [&context, policy, runtimes](const auto& id, const memory_callback_type& on_memory) {
        const runtime& chosen = runtimes.at(id);
        return make_monitored_worker(policy, context, chosen.factory, chosen.pool, on_memory);
      });
}

}  // namespace

scheduler::scheduler_service_ptr make_multi_worker_pool(
    const config::ServerSettings& settings, service::io_service_context& context,
    const vtx_install::VTXInstallationMap& installations, std::size_t worker_count,
    const util::thread::async_thread_context& threads,
    const boost::intrusive_ptr<ProfileState>& profile) {
  const worker_protocol::WorkerTokenGenerator tokens;
  runtime_map runtimes;
  service::startable_ptr tree;
  for (const auto& [id, installation] : installations) {
    const auto pool = scheduler::make_queue_scheduler(context.io_service(), profile);
    const auto factory =
        make_worker_process_factory(settings, context, installation, tokens, threads);
    factory->logger().set_attribute("VTX", installation);
    factory->logger().set_attribute("resource category", id);
    runtimes[id] = {pool, factory};
    tree = service::parallel_link(tree, new QueueScheduler::startable(pool));
  }

  const scheduler::PoolParameters parameters = pool_parameters(settings, worker_count);
  const auto manager = make_manager(context, parameters, RestartPolicy(settings), runtimes);
  tree = service::parallel_link(tree, manager);

  scheduler::SchedulerMapClassifier classifier;
  for (const auto& [id, parts] : runtimes) {
    classifier.add(id, parts.pool->originator_id(),
                   new scheduler::NotifyingScheduler(parts.pool, manager->notifier(id)));
    tree = call_when_stopped(
        tree, [factory = parts.factory](const auto&) { factory->shut_down_acceptor(); });
  }
  return scheduler::BasicSchedulerService::create(
      tree, new scheduler::ConcurrentLimitScheduler(new scheduler::MultiScheduler(classifier),
                                                    parameters.num_workers()));
}

}  // namespace torv::master::worker_manager
