#include "src/request_broker/leased_call.hpp"

#include <optional>
#include <utility>

#include <boost/asio/error.hpp>

#include "foundation/zu/diag.hpp"
#include "src/request_broker/request_starter.hpp"

namespace torv::master::request_broker {
namespace {

using scheduler::Lease;
using worker_protocol::AsyncWorkRequestToken;
using worker_protocol::AsyncWorkResultToken;

constexpr auto message_size = boost::asio::error::message_size;

}  // namespace

boost::intrusive_ptr<Request> BasicRequest::hand_out(boost::intrusive_ptr<LeasedCall> call) {
  call_ = std::move(call);
  return this;
}

boost::asio::io_context& BasicRequest::get_io_service() { return call_->io(); }

boost::optional<std::uint64_t> BasicRequest::get_worker_id() { return call_->first_worker(); }

void BasicRequest::async_write_some_impl(const const_buffers_type& buffers,
                                         const write_handler_type& handler) {
  if (aborted_) zu::diag::terminate("tried to write data after abort!");
  call_->write(buffers, handler);
}

void BasicRequest::abort_impl(const abort_handler_type& handler) {
  if (std::exchange(aborted_, true)) zu::diag::terminate("tried to call abort twice!");
  call_->abort(handler);
}

// Else the worker would wait for the rest of the body for ever. It does nothing to a whole one.
void BasicRequest::released() noexcept {
  const boost::intrusive_ptr<LeasedCall> call = std::move(call_);
  if (!aborted_) call->abort([call](const boost::system::error_code&) {});
}  // The call may go with `call`, and this with it.

boost::intrusive_ptr<Response> BasicResponse::hand_out(boost::intrusive_ptr<LeasedCall> call) {
  call_ = std::move(call);
  return this;
}

std::optional<util::asio::const_buffers> BasicResponse::try_fetch(std::size_t at_least) {
  return worker_.try_fetch(token_, at_least);
}

void BasicResponse::consume(std::size_t count) { worker_.consume(token_, count); }

boost::optional<std::size_t> BasicResponse::max_size() { return worker_.max_size(); }

boost::optional<std::uint64_t> BasicResponse::get_worker_id() { return worker_.get_cached_token(); }

void BasicResponse::async_fetch_impl(std::size_t at_least,
                                     const util::asio::fetch_handler& handler) {
  worker_.async_fetch_impl(token_, at_least, handler);
}

void BasicResponse::released() noexcept {
  const boost::intrusive_ptr<LeasedCall> call = std::move(call_);
}  // The call may go with `call`, and this with it.

LeasedCall::LeasedCall(RequestStarter& starter, Lease lease, AsyncWorkRequestToken token,
                       std::uint64_t body_length)
    : starter_(starter),
      io_(lease->get_io_service()),
      first_worker_(lease->get_cached_token()),
      body_length_(body_length),
      lease_(std::move(lease)),
      token_(token) {
  // The request of a call without a body has left whole with the start.
  if (body_length_ == 0) {
    request_ = request_state::all_held;
    request_settled();
  }
}

LeasedCall::~LeasedCall() {
  if (!read_) zu::diag::terminate("never read the response!");
}

void intrusive_ptr_add_ref(LeasedCall* call) noexcept { intrusive_ptr_add_ref(&call->starter_); }

void intrusive_ptr_release(LeasedCall* call) noexcept { intrusive_ptr_release(&call->starter_); }

request_factory_type LeasedCall::factory() {
  return [call = boost::intrusive_ptr<LeasedCall>(this)](const response_handler_type& handler) {
    return call->invoke(handler);
  };
}

boost::intrusive_ptr<Request> LeasedCall::invoke(const response_handler_type& handler) {
  if (std::exchange(read_, true)) zu::diag::terminate("tried to read response twice!");
  handler_.emplace(handler);
  read_result();
  return request_stream_.hand_out(this);
}

void LeasedCall::read_result() {
  reading_result_.begin(this);
  lease_->get_result(token_, [this](const auto&... result) { on_result(result...); });
}

void LeasedCall::on_result(const boost::system::error_code& ec, AsyncWorkResultToken token,
                           std::uint64_t length) {
  const boost::intrusive_ptr<LeasedCall> self = reading_result_.end();
  result_error_ = ec;
  result_token_ = token;
  result_length_ = length;
  if (settled_.arrive()) settle();
}

void LeasedCall::write(const Request::const_buffers_type& buffers,
                       const Request::write_handler_type& handler) {
  // Neither an empty write nor one for more than the length takes the request along.
  const std::size_t size = boost::asio::buffer_size(buffers);
  if (body_length_ == 0) return handler(size == 0 ? boost::system::error_code() : message_size, 0);
  if (request_ == request_state::out || size == 0) {
    return lease_->async_write_some_impl(token_, buffers, handler);
  }
  unread_ = {buffers, handler};
  send_first_write();
}

void LeasedCall::send_first_write() {
  first_write_.begin(this);
  lease_->async_write_some_impl(token_, unread_.buffers,
                                [this](const auto&... outcome) { on_first_written(outcome...); });
}

void LeasedCall::on_first_written(const boost::system::error_code& ec, std::size_t count) {
  const boost::intrusive_ptr<LeasedCall> self = first_write_.end();
  if (ec && ec != message_size) {
    write_error_ = ec;
    request_ = request_state::unread;
    return request_settled();
  }
  if (!ec && count == body_length_) {
    body_written_ = true;
    unread_.written = count;
    request_ = request_state::all_held;
    return request_settled();
  }
  request_ = request_state::out;
  const auto handler = util::take(unread_.handler);
  // First, since the writer may now write on inside its handler.
  request_settled();
  handler(ec, count);
}

void LeasedCall::complete_first_write() {
  if (!unread_.handler) return;
  const auto handler = util::take(unread_.handler);
  const boost::system::error_code ec = write_error_;
  // The writer waits for this, and does nothing else meanwhile.
  request_ = request_state::out;
  handler(ec, ec ? 0 : unread_.written);
}

void LeasedCall::abort(const Request::abort_handler_type& handler) {
  // A call whose body has all left has nothing to abort, and one that failed has no worker.
  if (body_length_ == 0 || body_written_ || !lease_) return handler({});
  if (request_ == request_state::out) return lease_->abort_work(token_, handler);
  // The marker carries the request, and the call is given up whatever becomes of it.
  request_ = request_state::out;
  lease_->abort_work(token_,
                     [self = boost::intrusive_ptr<LeasedCall>(this), handler](const auto& ec) {
                       self->request_settled();
                       handler(ec);
                     });
}

void LeasedCall::request_settled() {
  if (settled_.arrive()) settle();
}

// A local socket is reset only by a peer that closed with what was sent unread, and a worker reads
// a whole body before it answers: a reset before the reply, with all that left still held, says
// that no worker read the call.
bool LeasedCall::may_start_again() const {
  switch (request_) {
    case request_state::unread: return true;
    case request_state::all_held: return result_error_ == boost::asio::error::connection_reset;
    case request_state::unsent:
    case request_state::out: return false;
  }
  return false;
}

void LeasedCall::settle() {
  if (!result_error_) {
    starter_.let_go();
    // The response first: the writer's completion lets its connection read on.
    response_.emplace(*lease_.get(), result_token_, result_length_);
    take_handler()({}, response_->hand_out(this));
    return complete_first_write();
  }
  if (!may_start_again()) return fail(result_error_);
  // Its check after the lease takes the worker out of the pool.
  lease_ = {};
  const bool again =
      starter_.start_again([self = boost::intrusive_ptr<LeasedCall>(this)](const auto&... outcome) {
        self->on_started_again(outcome...);
      });
  if (!again) fail(result_error_);
}

void LeasedCall::on_started_again(const boost::system::error_code& ec, const Lease& lease,
                                  AsyncWorkRequestToken token) {
  if (ec) return fail(ec);
  lease_ = lease;
  token_ = token;
  write_error_ = {};
  read_result();
  if (body_length_ == 0) return request_settled();
  // The writer still waits for its first write, and holds its buffers.
  request_ = request_state::unsent;
  send_first_write();
}

void LeasedCall::fail(const boost::system::error_code& ec) {
  starter_.let_go();
  complete_first_write();
  take_handler()(ec, nullptr);
}

response_handler_type LeasedCall::take_handler() {
  ZU_ASSERT(handler_);
  response_handler_type handler = std::move(*handler_);
  handler_.reset();
  return handler;
}

}  // namespace torv::master::request_broker
