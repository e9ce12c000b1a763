/*
 * Starts a call by checking its announced size, finding the component, and handing an activity on
 * it to a `RequestStarter` with the scheduler and the caller's handler. The size comes first, so a
 * request that is too large costs no lookup. Both checks report failure by throwing, before the
 * starter exists to take the handler.
 */
#include "src/request_broker/basic_request_broker.hpp"

#include <utility>

#include <boost/throw_exception.hpp>

#include "foundation/i18n/i18n.hpp"
#include "foundation/logging/logger.hpp"
#include "platform/config/options.hpp"
#include "src/request_broker/request_starter.hpp"

namespace torv::master::request_broker {
namespace {

/// A component that is redeployed right after the lookup is looked up again.
ScopedComponentActivity find_current(const component_manager::ComponentCatalog& catalog,
                                     component_manager::ComponentLookup& component) {
  while (auto found = catalog.lookup(component)) {
    // An empty result sends the loop back to the catalog. It ends with an activity, or with the
    // throw below once the lookup finds nothing.
    if (auto activity = ScopedComponentActivity::begin(std::move(*found))) {
      return std::move(*activity);
    }
  }
  BOOST_THROW_EXCEPTION(ComponentNotFound());
}

}  // namespace

// `scheduler_` points at the scheduler but owns a heap copy of the caller's `scheduler_ptr`,
// through the aliasing constructor of `std::shared_ptr`. A weak pointer made from it therefore
// expires when the last shared owner of that copy goes, even if other holders still keep the
// scheduler alive.
BasicRequestBroker::BasicRequestBroker(
    boost::asio::io_context& io, boost::shared_ptr<component_manager::ComponentCatalog> catalog,
    const scheduler::scheduler_ptr& scheduler,
    const boost::optional<std::size_t>& request_size_limit)
    : work_(io.get_executor()),
      catalog_(std::move(catalog)),
      scheduler_(std::make_shared<scheduler::scheduler_ptr>(scheduler), scheduler.get()),
      request_size_limit_(request_size_limit) {}

void BasicRequestBroker::start_request_impl(component_manager::ComponentLookup& component,
                                            const std::string& function,
                                            const WorkRequestIdentifier& id,
                                            std::size_t request_size,
                                            const request_handler_type& handler) {
  check_size(id, request_size);
  util::make_intrusive<RequestStarter>(scheduler_, find_current(*catalog_, component), function, id,
                                       request_size, handler)
      ->start();
}

void BasicRequestBroker::check_size(const WorkRequestIdentifier& id,
                                    std::size_t request_size) const {
  // With a limit of 1000, a size up to 500 passes silently, 501 to 1000 passes with a warning, and
  // 1001 throws. Without a limit, any size passes.
  if (!request_size_limit_ || request_size <= *request_size_limit_ / 2) return;
  if (request_size > *request_size_limit_) BOOST_THROW_EXCEPTION(RequestTooLarge());
  TORV_LOG(logging::logger(), warning)
      << "(request = " << id << ") specified request size " << request_size
      << " bytes exceeds half of configured request size limit of " << *request_size_limit_
      << " bytes.  (To increase this limit, use "
      << i18n::ustring_to_utf8(config::option::request_size_limit()) << ".)";
}

}  // namespace torv::master::request_broker
