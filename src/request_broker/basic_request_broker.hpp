#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "foundation/util/asio/executor.hpp"
#include "src/component_manager/component_catalog.hpp"
#include "src/request_broker/request_broker.hpp"
#include "src/scheduler/scheduler.hpp"

namespace torv::master::request_broker {

/// The server's broker: it finds components in a catalog and leases workers from a scheduler. It
/// has no state that changes, and its I/O service has work for as long as it exists.
class BasicRequestBroker final : public RequestBroker {
 public:
  BasicRequestBroker(boost::asio::io_context& io,
                     boost::shared_ptr<component_manager::ComponentCatalog> catalog,
                     const scheduler::scheduler_ptr& scheduler,
                     const boost::optional<std::size_t>& request_size_limit);

  boost::optional<std::size_t> get_request_size_limit() const override {
    return request_size_limit_;
  }

 private:
  void start_request_impl(component_manager::ComponentLookup& component,
                          const std::string& function, const WorkRequestIdentifier& id,
                          std::size_t request_size, const request_handler_type& handler) override;
  void check_size(const WorkRequestIdentifier& id, std::size_t request_size) const;

  const util::asio::work_guard work_;
  const boost::shared_ptr<component_manager::ComponentCatalog> catalog_;
  const std::shared_ptr<scheduler::Scheduler> scheduler_;  // so that janitors can hold it weakly
  const boost::optional<std::size_t> request_size_limit_;
};

}  // namespace torv::master::request_broker
