#include "src/worker_manager/worker_pool.hpp"

#include "foundation/service/links.hpp"
#include "foundation/service/simple_startables.hpp"
#include "src/scheduler/queue_scheduler.hpp"
#include "src/worker_manager/local_test_async_worker.hpp"
#include "src/worker_manager/monitored_worker.hpp"
#include "worker_protocol/worker_token_generator.hpp"

namespace torv::master::worker_manager {

scheduler::scheduler_service_ptr make_local_test_worker_pool(
    boost::asio::io_context& io, std::size_t worker_count,
    const boost::intrusive_ptr<ProfileState>& profile) {
  const auto pool = scheduler::make_queue_scheduler(io, profile);
  for (std::size_t i = 0; i < worker_count; ++i) {
    pool->add_resource(new LocalTestAsyncWorker(io, i), scheduler::detail::no_health_check);
  }
  return scheduler::BasicSchedulerService::create(new service::null_startable("local-test-workers"),
                                                  pool);
}

scheduler::scheduler_service_ptr make_worker_pool(
    const config::ServerSettings& settings, service::io_service_context& context,
    std::size_t worker_count, const util::thread::async_thread_context& threads,
    const boost::intrusive_ptr<ProfileState>& profile) {
  const auto pool = scheduler::make_queue_scheduler(context.io_service(), profile);
  const auto factory = make_worker_process_factory(
      settings, context, vtx_install::VTXInstallation(settings.vtx_root().front()),
      worker_protocol::WorkerTokenGenerator(), threads);

  service::startable_ptr tree = new scheduler::QueueScheduler::startable(pool);
  for (std::size_t i = 0; i < worker_count; ++i) {
    tree =
        parallel_link(tree, make_monitored_worker(RestartPolicy(settings), context, factory, pool));
  }
  tree = call_when_stopped(tree, [factory](const auto&) { factory->shut_down_acceptor(); });
  return scheduler::BasicSchedulerService::create(tree, pool);
}

}  // namespace torv::master::worker_manager
