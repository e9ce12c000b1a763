#include "src/request_broker/request_starter.hpp"

#include <string>
#include <utility>

#include "foundation/logging/logger.hpp"
#include "src/common/error_code.hpp"
#include "src/request_broker/context_janitor.hpp"
#include "src/request_broker/leased_call.hpp"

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

RequestStarter::RequestStarter(std::shared_ptr<scheduler::Scheduler> scheduler,
                               ScopedComponentActivity activity,
                               worker_protocol::StartWorkRequest request,
                               request_handler_type handler)
    : scheduler_(std::move(scheduler)),
      activity_(std::move(activity)),
      request_(std::move(request)),
      handler_(std::move(handler)) {}

bool RequestStarter::attempt(const boost::system::error_code& failure, const auto& step) {
  try {
    step();
    return true;
  } catch (...) {
    if (!handler_) throw;  // the step completed inline, and this comes from the caller's handler
  }
  fail(failure);
  return false;
}

void RequestStarter::start() {
  scheduler_->allocate(activity_.component(), [self = shared_ptr(this)](const auto&... outcome) {
    self->on_lease(outcome...);
  });
}

void RequestStarter::on_lease(const boost::system::error_code& ec, const scheduler::Lease& lease) {
  if (ec) return fail(ec);
  lease_ = lease;
  use_context(activity_.component().descriptor());
}

void RequestStarter::use_context(const zu::ustring& name) {
  if (const auto context = lease_->get_cached_context(name)) return start_work(*context);
  attempt(master::error_code::work_context_creation_error(), [&] {
    // The context holds the component, whose directory thus stays while a worker has it loaded.
    lease_->create_context(name, request_.work_id(), activity_.component(),
                           [self = shared_ptr(this)](const auto&... outcome) {
                             self->on_context_created(outcome...);
                           });
  });
}

void RequestStarter::on_context_created(const boost::system::error_code& ec,
                                        const boost::optional<std::uint64_t>& context) {
  if (ec) return fail(ec);
  const bool has_janitor = attempt(master::error_code::call_when_obsolete_failed(), [&] {
    activity_.component().call_when_obsolete_and_no_activity(
        ContextJanitor{scheduler_, lease_.serial(), *context});
  });
  if (has_janitor) start_work(*context);
}

void RequestStarter::start_work(std::uint64_t context) {
  request_.work_context(context);
  attempt(master::error_code::send_request_to_worker_failed(), [&] {
    lease_->start_work(request_, [self = shared_ptr(this)](const auto&... outcome) {
      self->on_work_started(outcome...);
    });
  });
}

void RequestStarter::on_work_started(const boost::system::error_code& ec,
                                     worker_protocol::AsyncWorkRequestToken token) {
  if (ec) return fail(ec);
  const request_factory_type factory = make_response_reader(std::exchange(lease_, {}), token);
  util::take(handler_)({}, factory);
}

void RequestStarter::fail(const boost::system::error_code& ec) {
  const scheduler::Lease lease = std::exchange(lease_, {});
  util::take(handler_)(ec, {});
  if (lease) log_failure(request_.work_id(), lease);
}

}  // namespace torv::master::request_broker
