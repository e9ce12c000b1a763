#include "worker_protocol/remote_async_worker.hpp"

#include <memory>
#include <utility>

#include "foundation/i18n/i18n.hpp"
#include "foundation/util/asio/error.hpp"
#include "foundation/util/asio/null_stream.hpp"
#include "foundation/zu/diag.hpp"
#include "worker_protocol/wire.hpp"
#include "worker_protocol/worker_connection.hpp"

namespace torv::worker_protocol {
namespace {

namespace errors = boost::asio::error;

/// A worker that has sent what nobody asked for: its replies can no longer be told apart.
boost::system::error_code out_of_step() { return util::asio::error::unexpected_bytes(); }

maybe<std::uint64_t> id_in(std::uint64_t token) { return token; }

maybe<std::uint64_t> id_in(const maybe<ContextCreated>& reply) {
  if (const auto* error = std::get_if<error_code>(&reply)) return *error;
  return std::get<ContextCreated>(reply).work_context();
}

}  // namespace

RemoteAsyncWorker::RemoteAsyncWorker(boost::asio::io_context& io)
    : connection_(new WorkerConnection(io)), result_(connection_->incoming(), 0) {}

RemoteAsyncWorker::~RemoteAsyncWorker() { close(); }

boost::asio::local::stream_protocol::socket& RemoteAsyncWorker::socket() {
  return connection_->socket();
}

void RemoteAsyncWorker::start_reading() { connection_->start_reading(); }

void RemoteAsyncWorker::close() { connection_->close(); }

void RemoteAsyncWorker::hang_up() { connection_->hang_up(); }

boost::asio::io_context& RemoteAsyncWorker::get_io_service() {
  return connection_->get_io_service();
}

// Requests.

void RemoteAsyncWorker::send_request(const auto& request, delivery when,
                                     const util::completion_handler& on_sent) {
  current_request_token_.reset();
  current_result_token_.reset();
  request_ = request_state::whole;
  append_request(connection_->compose(), request);
  if (result_.remaining() != 0) {
    // First, since the worker reads nothing until it is rid of its result.
    return drop_rest_of_result([self = pointer(this), when, on_sent](const auto& ec) {
      if (ec) return on_sent(ec);
      self->send_composed(when, on_sent);
    });
  }
  send_composed(when, on_sent);
}

void RemoteAsyncWorker::send_composed(delivery when, const util::completion_handler& on_sent) {
  // Bytes that come before the request would be taken for its reply.
  if (connection_->holds_unread()) return on_sent(out_of_step());
  if (when == delivery::with_what_follows) {
    request_ = request_state::held;
    return on_sent({});
  }
  connection_->send({}, on_sent);
}

RemoteAsyncWorker::body_write RemoteAsyncWorker::begin_body_write(bool ends_the_body,
                                                                  method_id method) {
  // Only the writing half moves the request on; the reading half only looks.
  const request_state state = request_;
  if (state == request_state::out_of_step) return body_write::refused;
  // Bytes that came since the request was composed would be taken for its reply.
  if (connection_->holds_unread()) {
    request_ = request_state::out_of_step;
    record(state == request_state::held ? method_id::start_work : method, out_of_step());
    return body_write::refused;
  }
  request_ = ends_the_body ? request_state::whole : request_state::body_under_way;
  return state == request_state::held ? body_write::with_request : body_write::alone;
}

bool RemoteAsyncWorker::reply_is_due() const { return request_ == request_state::whole; }

std::string& RemoteAsyncWorker::front_of_next_write(body_write write) {
  return write == body_write::with_request ? connection_->composed() : connection_->compose();
}

void RemoteAsyncWorker::drop_rest_of_result(const util::completion_handler& on_dropped) {
  struct drain {
    util::asio::null_stream sink;
    util::asio::write_task<util::asio::null_stream> task;

    drain(boost::asio::io_context& io, util::asio::abstract_async_no_copy_read_stream& source)
        : sink(io), task(sink, source) {}
  };

  result_.consume(0);  // its reader may have left between a fetch and the consume
  const auto rest = std::make_shared<drain>(get_io_service(), result_);
  rest->task.run([this, rest, on_dropped](const boost::system::error_code& ec) {
    on_dropped(result_.remaining() == 0 ? boost::system::error_code() : ec);
  });
}

void RemoteAsyncWorker::send_unanswered(method_id method, const auto& request,
                                        const util::completion_handler& handler) {
  send_request(request, delivery::at_once, [self = pointer(this), method, handler](const auto& ec) {
    self->record(method, ec);
    handler(ec);
  });
}

template <class Reply>
void RemoteAsyncWorker::ask_for_id(method_id method, const auto& request,
                                   load_outcome (*load)(const received&, Reply&),
                                   const id_handler& handler) {
  const auto reply = std::make_shared<Reply>();
  const auto finish = [self = pointer(this), method, reply, handler](const auto& ec) {
    self->record(method, ec);
    if (ec) return handler(ec, boost::none);
    const maybe<std::uint64_t> found = id_in(*reply);
    if (const auto* id = std::get_if<std::uint64_t>(&found)) return handler({}, *id);
    const auto error = std::get<error_code>(found);
    // The caller is owed either an id or an error.
    handler(error == error_code::success() ? error_code::create_context_error() : error,
            boost::none);
  };
  send_request(
      request, delivery::at_once, [this, reply, load, finish](const boost::system::error_code& ec) {
        if (ec) return finish(ec);
        connection_->receive([reply, load](const auto& in) { return load(in, *reply); }, finish);
      });
}

void RemoteAsyncWorker::get_token_impl(const id_handler& handler) {
  ask_for_id(method_id::get_token, GetToken(), &load_token, handler);
}

void RemoteAsyncWorker::create_context_impl(const zu::ustring& name,
                                            const boost::optional<service::work_id_type>& work_id,
                                            const id_handler& handler) {
  ask_for_id(method_id::create_context, CreateContext(i18n::ustring_to_utf8(name), work_id),
             &load_context_created, handler);
}

void RemoteAsyncWorker::destroy_context_impl(std::uint64_t context,
                                             const util::completion_handler& handler) {
  send_unanswered(method_id::destroy_context, DestroyContext(context), handler);
}

void RemoteAsyncWorker::shutdown(const util::completion_handler& handler) {
  send_unanswered(method_id::shutdown, Shutdown(), handler);
}

// The writing half of a call.

void RemoteAsyncWorker::start_work(const StartWorkRequest& request,
                                   const start_work_handler& handler) {
  if (awaiting_result_) {
    zu::diag::terminate("tried to start a new request on a worker without getting the old result!");
  }
  aborted_ = false;
  body_left_ = request.content_length().value_or(0);
  util::put(on_started_, handler);
  // The worker can do nothing with the request before its body, and the chunks at hand then leave
  // with it: one write, and one wake-up of the worker, fewer.
  const delivery when = body_left_ != 0 ? delivery::with_what_follows : delivery::at_once;
  writing_.begin(this);
  send_request(request, when, [this](const auto& ec) { on_work_started(ec); });
}

void RemoteAsyncWorker::on_work_started(const boost::system::error_code& ec) {
  const pointer self = writing_.end();
  record(method_id::start_work, ec);
  if (ec) return util::take(on_started_)(ec, 0);
  const AsyncWorkRequestToken token = next_request_token_++;
  current_request_token_ = token;
  awaiting_result_ = true;
  util::take(on_started_)({}, token);
}

void RemoteAsyncWorker::async_write_some_impl(AsyncWorkRequestToken token,
                                              const const_buffers_type& buffers,
                                              const util::asio::transfer_handler& handler) {
  if (aborted_) zu::diag::terminate("tried to write after abort!");
  check_request_token(token);
  const std::size_t size = boost::asio::buffer_size(buffers);
  if (size == 0) return handler({}, 0);
  if (size > body_left_) return handler(errors::message_size, 0);

  const body_write write = begin_body_write(size == body_left_, method_id::async_write_some);
  if (write == body_write::refused) return handler(out_of_step(), 0);

  body_left_ -= size;
  util::put(on_written_, handler);
  const bool with_request = write == body_write::with_request;
  append_chunk_length(front_of_next_write(write), size);
  writing_.begin(this);
  connection_->send(buffers, [this, size, with_request](const auto& ec) {
    const pointer self = writing_.end();
    if (with_request) record(method_id::start_work, ec);
    record(method_id::async_write_some, ec);
    util::take(on_written_)(ec, ec ? 0 : size);
  });
}

void RemoteAsyncWorker::abort_work(AsyncWorkRequestToken token,
                                   const util::completion_handler& handler) {
  aborted_ = true;
  check_request_token(token);
  // A worker that has its whole body would take the marker for the next request.
  if (std::exchange(body_left_, 0) == 0) return handler({});
  const body_write write = begin_body_write(true, method_id::abort_work);
  if (write == body_write::refused) return handler(out_of_step());
  append_abort_marker(front_of_next_write(write));
  if (write == body_write::alone) return connection_->send({}, handler);
  connection_->send({}, [self = pointer(this), handler](const auto& ec) {
    self->record(method_id::start_work, ec);
    handler(ec);
  });
}

// The reading half of a call.

void RemoteAsyncWorker::get_result(AsyncWorkRequestToken token, const result_handler& handler) {
  awaiting_result_ = false;
  check_request_token(token);
  util::put(on_result_, handler);
  reply_.reset();
  reading_.begin(this);
  connection_->receive([this](const auto& in) { return load_result(in); },
                       [this](const auto& ec) { on_result(ec); });
}

load_outcome RemoteAsyncWorker::load_result(const received& in) {
  // Bytes that come before the last of the body has left answer no request of this call. Left
  // unconsumed, they fail the body's next write too.
  if (!reply_is_due()) return load_outcome::loaded(0);
  return load_start_work_result(in, reply_.emplace());
}

void RemoteAsyncWorker::on_result(boost::system::error_code ec) {
  const pointer self = reading_.end();
  if (!ec && !reply_) ec = out_of_step();
  record(method_id::get_result, ec);
  if (ec) return util::take(on_result_)(ec, 0, 0);

  const auto* result = std::get_if<StartWorkResult>(&*reply_);
  boost::system::error_code verdict;
  if (!result) verdict = std::get<error_code>(*reply_);
  const std::uint64_t length = result ? result->length().value_or(0) : 0;
  const AsyncWorkResultToken token = next_result_token_++;
  current_result_token_ = token;
  result_.aim(connection_->incoming(), length);
  check_end_of_result();
  util::take(on_result_)(verdict, token, length);
}

void RemoteAsyncWorker::async_fetch_impl(AsyncWorkResultToken token, std::size_t at_least,
                                         const util::asio::fetch_handler& handler) {
  check_result_token(token);
  // No fetch stays open on the connection once the result is over.
  if (result_.remaining() == 0) {
    return handler(at_least ? errors::eof : boost::system::error_code(), {});
  }
  // Nearly always the result came whole with its reply.
  if (const auto held = result_.try_fetch(at_least)) return handler({}, *held);
  util::put(on_fetched_, handler);
  reading_.begin(this);
  result_.async_fetch(at_least,
                      [this](const auto& ec, const auto& buffers) { on_fetched(ec, buffers); });
}

void RemoteAsyncWorker::on_fetched(boost::system::error_code ec,
                                   const util::asio::const_buffers& buffers) {
  const pointer self = reading_.end();
  // The reader would take the end of the connection for the end of the result.
  if (ec == errors::eof) ec = errors::connection_reset;
  record(method_id::async_fetch, ec);
  util::take(on_fetched_)(ec, buffers);
}

std::optional<util::asio::const_buffers> RemoteAsyncWorker::try_fetch(AsyncWorkResultToken token,
                                                                      std::size_t at_least) {
  check_result_token(token);
  // As for a fetch, the connection is left alone once the result is over.
  if (result_.remaining() == 0) return std::nullopt;
  return result_.try_fetch(at_least);
}

boost::optional<std::size_t> RemoteAsyncWorker::max_size() {
  return connection_->incoming().max_size();
}

void RemoteAsyncWorker::consume(AsyncWorkResultToken token, std::size_t count) {
  check_result_token(token);
  result_.consume(count);
  if (count != 0) check_end_of_result();
}

void RemoteAsyncWorker::check_end_of_result() {
  // The next request would find these bytes too, but then the worker's next call would pay for
  // them; found now, they fail the health check after this lease.
  if (result_.remaining() == 0 && connection_->holds_unread()) {
    record(method_id::get_result, out_of_step());
  }
}

// Tokens and the history.

void RemoteAsyncWorker::check_request_token(AsyncWorkRequestToken token) const {
  ZU_ASSERT(current_request_token_ && *current_request_token_ == token);
}

void RemoteAsyncWorker::check_result_token(AsyncWorkResultToken token) const {
  ZU_ASSERT(current_result_token_ && *current_result_token_ == token);
}

void RemoteAsyncWorker::record_failure(method_id method, const boost::system::error_code& ec) {
  // After a reply that can't be read, or bytes out of step, nobody knows where the next one begins.
  if (ec == util::asio::error::serialization_error() || ec == out_of_step()) close();
  const std::lock_guard lock(history_mutex_);
  history_.emplace_back(method, ec);
  has_history_.store(true, std::memory_order_release);
}

AsyncWorker::error_history RemoteAsyncWorker::get_error_history() const {
  // The check after each lease nearly always finds none, and needs neither the lock nor a copy.
  if (!has_history_.load(std::memory_order_acquire)) return {};
  const std::lock_guard lock(history_mutex_);
  return history_;
}

void RemoteAsyncWorker::clear_error_history() {
  const std::lock_guard lock(history_mutex_);
  history_.clear();
  has_history_.store(false, std::memory_order_release);
}

}  // namespace torv::worker_protocol
