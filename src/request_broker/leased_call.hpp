#pragma once

#include <cstdint>
#include <optional>

#include "foundation/util/operation_hold.hpp"
#include "foundation/util/thread/rendezvous.hpp"
#include "src/request_broker/request_broker.hpp"
#include "src/scheduler/lease.hpp"

namespace torv::master::request_broker {

class LeasedCall;
class RequestStarter;

/// The stream that takes a call's body. It lives inside its call, which it keeps while it is held.
class BasicRequest final : public Request {
 public:
  /// Once, for `call`.
  boost::intrusive_ptr<Request> hand_out(boost::intrusive_ptr<LeasedCall> call);

  boost::asio::io_context& get_io_service() override;
  boost::optional<std::uint64_t> get_worker_id() override;

 private:
  void async_write_some_impl(const const_buffers_type& buffers,
                             const write_handler_type& handler) override;
  void abort_impl(const abort_handler_type& handler) override;
  void released() noexcept override;

  boost::intrusive_ptr<LeasedCall> call_;
  bool aborted_ = false;
};

/// The result of a call. It lives inside its call, which it keeps while it is held, and with it the
/// lease.
class BasicResponse final : public Response {
 public:
  BasicResponse(worker_protocol::AsyncWorker& worker, worker_protocol::AsyncWorkResultToken token,
                std::size_t length)
      : worker_(worker), token_(token), length_(length) {}

  /// Once, for `call`.
  boost::intrusive_ptr<Response> hand_out(boost::intrusive_ptr<LeasedCall> call);

  std::optional<util::asio::const_buffers> try_fetch(std::size_t at_least) override;
  void consume(std::size_t count) override;
  boost::optional<std::size_t> max_size() override;
  std::size_t get_length() const override { return length_; }
  boost::optional<std::uint64_t> get_worker_id() override;

 private:
  void async_fetch_impl(std::size_t at_least, const util::asio::fetch_handler& handler) override;
  void released() noexcept override;

  boost::intrusive_ptr<LeasedCall> call_;
  worker_protocol::AsyncWorker& worker_;  // the call's, whose lease no longer changes
  const worker_protocol::AsyncWorkResultToken token_;
  const std::size_t length_;
};

/// One call from its start on a worker: the read of its result and the writes of its body go to
/// one lease, which the call holds until it ends. It lives inside the starter that started it, and
/// shares its count; so do its `Request` and `Response`, and each keeps it while it is held.
///
/// The first write carries the call's request. Should it fail, the worker never read the call. So
/// too when the worker resets the connection before its reply, if all that was sent is the request
/// and at most the whole body in that first write: a local socket is reset only by a peer that
/// closes with what was sent unread, and a worker reads a whole body before it answers. All that
/// has left is then still held: the request by the starter, and the body by the writer, whose
/// first write completes only with the start. The call starts again on another worker, and its
/// result and first write go there.
///
/// A first write that carries the whole body thus completes once the reply has begun, or the call
/// has failed. Until then its connection reads no further request, whose call could otherwise take
/// the last worker while its response waited for this one's.
///
/// Each start is settled when its result and the fate of its request are both known, which come in
/// either order, on any thread: the second to arrive settles it. The lease changes only then, while
/// no operation is under way on it, nor can begin.
class LeasedCall {
 public:
  LeasedCall(RequestStarter& starter, scheduler::Lease lease,
             worker_protocol::AsyncWorkRequestToken token, std::uint64_t body_length);
  ~LeasedCall();

  friend void intrusive_ptr_add_ref(LeasedCall* call) noexcept;
  friend void intrusive_ptr_release(LeasedCall* call) noexcept;

  /// What the caller gets, to be called once.
  request_factory_type factory();

  boost::intrusive_ptr<Request> invoke(const response_handler_type& handler);

  boost::asio::io_context& io() const { return io_; }
  const boost::optional<std::uint64_t>& first_worker() const { return first_worker_; }

  // The writing half, one operation at a time.
  void write(const Request::const_buffers_type& buffers,
             const Request::write_handler_type& handler);
  void abort(const Request::abort_handler_type& handler);

 private:
  struct held_write {
    Request::const_buffers_type buffers;
    Request::write_handler_type handler;
    std::size_t written = 0;
  };

  void read_result();
  void on_result(const boost::system::error_code& ec, worker_protocol::AsyncWorkResultToken token,
                 std::uint64_t length);
  void send_first_write();
  void on_first_written(const boost::system::error_code& ec, std::size_t count);
  /// The request's fate is known: the second of the two arrivals settles the start.
  void request_settled();
  void complete_first_write();
  void settle();
  bool may_start_again() const;
  void on_started_again(const boost::system::error_code& ec, const scheduler::Lease& lease,
                        worker_protocol::AsyncWorkRequestToken token);
  void fail(const boost::system::error_code& ec);
  response_handler_type take_handler();

  // While the read of its result, or its first write, is under way.
  util::operation_hold<LeasedCall> reading_result_;
  util::operation_hold<LeasedCall> first_write_;
  RequestStarter& starter_;
  boost::asio::io_context& io_;
  const boost::optional<std::uint64_t> first_worker_;
  const std::uint64_t body_length_;
  scheduler::Lease lease_;
  worker_protocol::AsyncWorkRequestToken token_;
  bool read_ = false;
  /// Made in place, since assigning a `boost::function` copies it twice over.
  std::optional<response_handler_type> handler_;

  /// How far the request of the start under way has gone. It leaves with the first write of the
  /// body, or with the abort marker, or with the start itself when there is no body. This alone
  /// says what a failure of the start leaves undone, and so whether the call may start again.
  enum class request_state {
    unsent,    ///< nothing has been given to send, or the first write is under way
    unread,    ///< the first write failed, so no worker read the call; `unread_` holds it
    all_held,  ///< all that left, the request and any body, can leave again: the first write
               ///< carried the whole body and its handler waits in `unread_` for the reply to
               ///< begin, or there is no body
    out,       ///< more has left than is held, or the call can't go again: a first write of part
               ///< of the body, an abort marker, a write refused as longer than the body
  };

  // The start under way, until it is settled.
  util::thread::rendezvous settled_;
  boost::system::error_code result_error_;
  worker_protocol::AsyncWorkResultToken result_token_ = 0;
  std::uint64_t result_length_ = 0;
  request_state request_ = request_state::unsent;
  /// The first write, for as long as the request is `unread` or `all_held`.
  held_write unread_;
  boost::system::error_code write_error_;  // of the first write, while the request is `unread`

  // The writing half's own.
  /// Whether the whole body has left, so that an abort has nothing to do.
  bool body_written_ = false;

  // Made with the call, since there is one of each to a call.
  BasicRequest request_stream_;
  std::optional<BasicResponse> response_;
};

}  // namespace torv::master::request_broker
