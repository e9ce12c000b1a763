#include "src/request_broker/request_starter.hpp"

#include <string>
#include <utility>

#include "foundation/logging/logger.hpp"
#include "src/common/error_code.hpp"
#include "src/request_broker/context_janitor.hpp"

namespace torv::master::request_broker {
namespace {

/// Keeps the lease until the record is written, since the worker may have to be asked its name.
void log_failure(const WorkRequestIdentifier& id, const scheduler::Lease& lease) try {
  lease->get_token([id, lease](const boost::system::error_code&, const auto& token) {
    TORV_LOG(logging::logger(), failure) << "Request " << id << " could not be processed by Worker "
                                         << (token ? std::to_string(*token) : "<unknown>");
  });
} catch (...) {
  // The caller has its error, which is what counts.
}

}  // namespace

RequestStarter::RequestStarter(const std::shared_ptr<scheduler::Scheduler>& scheduler,
                               ScopedComponentActivity&& activity, const std::string& function,
                               const WorkRequestIdentifier& id, std::size_t request_size,
                               const request_handler_type& handler)
    : scheduler_(scheduler),
      activity_(std::move(activity)),
      request_(0, function, id, request_size),
      handler_(handler) {}

bool RequestStarter::attempt(const boost::system::error_code& failure, const auto& step) {
  const unsigned completed = completions_;
  try {
    step();
    return true;
  } catch (...) {
    // A completion that ran inside the step has the call, and this comes from whoever it told.
    if (completions_ != completed) throw;
  }
  // No completion is coming to let go of this.
  const boost::intrusive_ptr<RequestStarter> self = operation_.end();
  fail(failure);
  return false;
}

void RequestStarter::begin_operation() { operation_.begin(this); }

boost::intrusive_ptr<RequestStarter> RequestStarter::end_operation() {
  ++completions_;
  return operation_.end();
}

void RequestStarter::start() { allocate(); }

bool RequestStarter::start_again(const started_handler& on_started) {
  if (attempts_ == max_attempts) return false;
  on_started_again_ = on_started;
  allocate();
  return true;
}

void RequestStarter::let_go() {
  scheduler_.reset();
  activity_.reset();
}

void RequestStarter::allocate() {
  ++attempts_;
  const unsigned completed = completions_;
  begin_operation();
  try {
    scheduler_->allocate(activity_->component(),
                         [this](const auto&... outcome) { on_lease(outcome...); });
  } catch (...) {
    // Whoever called this holds the starter still, unless a completion has run and had the call.
    if (completions_ == completed) operation_.end();
    throw;
  }
}

void RequestStarter::on_lease(const boost::system::error_code& ec, const scheduler::Lease& lease) {
  const auto self = end_operation();
  if (ec) return fail(ec);
  lease_ = lease;
  use_context(activity_->component().descriptor());
}

void RequestStarter::use_context(const zu::ustring& name) {
  if (const auto context = lease_->get_cached_context(name)) return start_work(*context);
  attempt(master::error_code::work_context_creation_error(), [&] {
    // The context holds the component, whose directory thus stays while a worker has it loaded.
    begin_operation();
    lease_->create_context(name, request_.work_id(), activity_->component(),
                           [this](const auto&... outcome) { on_context_created(outcome...); });
  });
}

void RequestStarter::on_context_created(const boost::system::error_code& ec,
                                        const boost::optional<std::uint64_t>& context) {
  const auto self = end_operation();
  // The call has not left: a connection that failed the context never had it.
  if (ec && !worker_protocol::error_code::is_reported(ec)) return try_another_worker(ec);
  if (ec) return fail(ec);
  const bool has_janitor = attempt(master::error_code::call_when_obsolete_failed(), [&] {
    activity_->component().call_when_obsolete_and_no_activity(
        ContextJanitor{scheduler_, lease_.serial(), *context});
  });
  if (has_janitor) start_work(*context);
}

void RequestStarter::start_work(std::uint64_t context) {
  request_.work_context(context);
  attempt(master::error_code::send_request_to_worker_failed(), [&] {
    begin_operation();
    lease_->start_work(request_, [this](const auto&... outcome) { on_work_started(outcome...); });
  });
}

void RequestStarter::on_work_started(const boost::system::error_code& ec,
                                     worker_protocol::AsyncWorkRequestToken token) {
  const auto self = end_operation();
  // A request that failed to leave whole, or was held back from a worker out of step, is unread.
  if (ec) return try_another_worker(ec);
  report({}, std::exchange(lease_, {}), token);
}

void RequestStarter::try_another_worker(const boost::system::error_code& ec) {
  if (attempts_ == max_attempts) return fail(ec);
  // The end of the lease takes the worker out of the pool, since its check finds the failure.
  lease_ = {};
  allocate();
}

void RequestStarter::fail(const boost::system::error_code& ec) {
  const scheduler::Lease lease = std::exchange(lease_, {});
  report(ec, {}, 0);
  if (lease) log_failure(request_.work_id(), lease);
}

void RequestStarter::report(const boost::system::error_code& ec, const scheduler::Lease& lease,
                            worker_protocol::AsyncWorkRequestToken token) {
  if (on_started_again_) return util::take(on_started_again_)(ec, lease, token);
  if (ec) return util::take(handler_)(ec, {});
  const std::uint64_t body_length = request_.content_length().value_or(0);
  util::take(handler_)({}, call_.emplace(*this, lease, token, body_length).factory());
}

}  // namespace torv::master::request_broker
