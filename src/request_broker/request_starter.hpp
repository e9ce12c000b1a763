#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/util/operation_hold.hpp"
#include "src/request_broker/leased_call.hpp"
#include "src/request_broker/request_broker.hpp"
#include "src/request_broker/scoped_component_activity.hpp"
#include "src/scheduler/scheduler.hpp"

namespace torv::master::request_broker {

/// Takes one call from the queue to the point where its worker waits for the body. The completion
/// of each step owns it and runs the next, on whatever thread that is. The call that it hands over
/// lives inside it, and shares its count.
///
/// A call that a worker never read goes to another: one whose request failed to leave whole, or
/// whose context could not be had over the connection. So does a call that proves unread after it
/// has been handed over, through `start_again`. A call has `max_attempts` starts in all.
class RequestStarter : public util::intrusive_count<RequestStarter> {
 public:
  /// Told the lease and the token of a start, or why there is none.
  using started_handler =
      boost::function<void(const boost::system::error_code&, const scheduler::Lease&,
                           worker_protocol::AsyncWorkRequestToken)>;

  static constexpr int max_attempts = 3;

  /// Asks for `function` of the activity's component.
  RequestStarter(const std::shared_ptr<scheduler::Scheduler>& scheduler,
                 ScopedComponentActivity&& activity, const std::string& function,
                 const WorkRequestIdentifier& id, std::size_t request_size,
                 const request_handler_type& handler);

  /// Hands the caller the factory of the call once it has started.
  void start();
  /// Starts the call again, on another worker, since the one that had it never read it. False, and
  /// nothing happens, once the call has had its starts.
  bool start_again(const started_handler& on_started);
  /// The call can no longer start again: lets go of the scheduler and of the component's activity,
  /// which holds its janitors back.
  void let_go();

 private:
  void allocate();
  void on_lease(const boost::system::error_code& ec, const scheduler::Lease& lease);
  void use_context(const zu::ustring& name);
  void on_context_created(const boost::system::error_code& ec,
                          const boost::optional<std::uint64_t>& context);
  void start_work(std::uint64_t context);
  void on_work_started(const boost::system::error_code& ec,
                       worker_protocol::AsyncWorkRequestToken token);
  /// The worker never had the call: it goes to another while the call has starts left.
  void try_another_worker(const boost::system::error_code& ec);

  /// Fails the call with `failure`, and returns false, when `step` throws before any completion
  /// has run.
  bool attempt(const boost::system::error_code& failure, const auto& step);
  void fail(const boost::system::error_code& ec);
  /// Whoever waits for this start: the caller, or the call that starts again.
  void report(const boost::system::error_code& ec, const scheduler::Lease& lease,
              worker_protocol::AsyncWorkRequestToken token);

  /// Keeps this starter alive while the operation of a step is under way, whose completion then
  /// holds only `this` and costs nothing to copy.
  void begin_operation();
  /// The first act of every completion: it has the starter from here on.
  boost::intrusive_ptr<RequestStarter> end_operation();

  util::operation_hold<RequestStarter> operation_;
  /// The completions so far: a step that throws after one of them has run rethrows what it caught.
  unsigned completions_ = 0;
  // Until `let_go`.
  std::shared_ptr<scheduler::Scheduler> scheduler_;
  std::optional<ScopedComponentActivity> activity_;
  worker_protocol::StartWorkRequest request_;
  request_handler_type handler_;
  started_handler on_started_again_;
  scheduler::Lease lease_;
  int attempts_ = 0;
  std::optional<LeasedCall> call_;
};

}  // namespace torv::master::request_broker
