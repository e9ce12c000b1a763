/*
 * Turns the settings into a single scheduler service, either a queue that waits for workers to
 * connect or pools of test workers. In wait mode the registrar is given the queue scheduler, its
 * endpoint is printed, and the two are linked so that they start and stop as one service.
 * Otherwise the number of runtime roots picks the kind of pool.
 */
#include "src/worker_manager/scheduler_factory.hpp"

#include <algorithm>
#include <mutex>
#include <ostream>

#include "foundation/service/links.hpp"
#include "src/scheduler/queue_scheduler.hpp"
#include "src/worker_manager/worker_pool.hpp"
#include "src/worker_manager/worker_registrar.hpp"

namespace torv::master::worker_manager {
namespace {

// Both lines are written under one lock, so that other output which takes the same mutex can't
// come between them. `std::endl` flushes, so a program that reads the endpoint from a pipe needn't
// wait for a full buffer.
void announce_endpoint(WorkerRegistrar& registrar, ServerEnvironment& environment) {
  boost::system::error_code ec;
  const auto endpoint = registrar.get_endpoint(ec);
  const std::lock_guard lock(*environment.out_mutex());
  std::ostream& out = *environment.out();
  if (ec) out << "Error getting worker-registrar endpoint : " << ec.message() << '\n';
  out << "Listening for connection on endpoint " << endpoint.path() << std::endl;
}

scheduler::scheduler_service_ptr make_wait_mode_pool(const config::ServerSettings& settings,
                                                     ServerEnvironment& environment,
                                                     service::io_service_context& context) {
  const auto pool =
      scheduler::make_queue_scheduler(context.io_service(), environment.profile_state());
  const auto registrar = util::make_intrusive<WorkerRegistrar>(
      context, pool, settings.socket_root(), settings.pid_root());
  announce_endpoint(*registrar, environment);
  // The pool stops too, or calls that wait for a worker would keep the process from ending.
  return scheduler::BasicSchedulerService::create(
      service::parallel_link(new scheduler::QueueScheduler::startable(pool), registrar), pool);
}

}  // namespace

scheduler::scheduler_service_ptr make_scheduler_service(
    const config::ServerSettings& settings, ServerEnvironment& environment,
    const vtx_install::VTXInstallationMap& installations, service::io_service_context& context) {
  if (settings.wait_mode()) return make_wait_mode_pool(settings, environment, context);

  // At least one worker is asked for: an unset count gives 1, a count of 0 is raised to 1, and 4
  // stays 4.
  const unsigned worker_count = std::max(settings.num_workers().value_or(1), 1u);
  const auto& threads = environment.thread_scope_context();
  const auto& profile = environment.profile_state();
  // The installation map matters only from two roots on; with none or one it is not passed along.
  switch (settings.vtx_root().size()) {
    case 0: return make_local_test_worker_pool(context.io_service(), worker_count, profile);
    case 1: return make_worker_pool(settings, context, worker_count, threads, profile);
    default:
      return make_multi_worker_pool(settings, context, installations, worker_count, threads,
                                    profile);
  }
}

}  // namespace torv::master::worker_manager
