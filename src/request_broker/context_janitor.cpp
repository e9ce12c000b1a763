/*
 * Leases the worker that holds a context to destroy it there, and gives up silently on failure.
 */
#include "src/request_broker/context_janitor.hpp"

namespace torv::master::request_broker {

void ContextJanitor::operator()(const component_manager::ComponentReference&) const {
  const auto pools = scheduler.lock();
  if (!pools) return;
  pools->allocate(worker, [id = context](const auto& ec, const scheduler::Lease& lease) {
    // The empty handler holds `lease` until the destruction completes.
    if (!ec) lease->destroy_context(id, [lease](const boost::system::error_code&) {});
  });
}

}  // namespace torv::master::request_broker
