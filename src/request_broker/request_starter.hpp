#pragma once

#include <cstdint>
#include <memory>

#include "src/request_broker/request_broker.hpp"
#include "src/request_broker/scoped_component_activity.hpp"
#include "src/scheduler/scheduler.hpp"

namespace torv::master::request_broker {

/// Takes one call from the queue to the point where its worker waits for the body. The completion
/// of each step owns it and runs the next, on whatever thread that is.
class RequestStarter : public util::intrusive_count<RequestStarter> {
 public:
  RequestStarter(std::shared_ptr<scheduler::Scheduler> scheduler, ScopedComponentActivity activity,
                 worker_protocol::StartWorkRequest request, request_handler_type handler);

  void start();

 private:
  void on_lease(const boost::system::error_code& ec, const scheduler::Lease& lease);
  void use_context(const zu::ustring& name);
  void on_context_created(const boost::system::error_code& ec,
                          const boost::optional<std::uint64_t>& context);
  void start_work(std::uint64_t context);
  void on_work_started(const boost::system::error_code& ec,
                       worker_protocol::AsyncWorkRequestToken token);

  /// Fails the call with `failure`, and returns false, when `step` throws.
  bool attempt(const boost::system::error_code& failure, const auto& step);
  void fail(const boost::system::error_code& ec);

  const std::shared_ptr<scheduler::Scheduler> scheduler_;
  const ScopedComponentActivity activity_;
  worker_protocol::StartWorkRequest request_;
  request_handler_type handler_;
  scheduler::Lease lease_;
};

}  // namespace torv::master::request_broker
