/*
 * Runs one connection from handshake to close as overlapping sub-tasks. begin() marks an event as
 * started and returns a handler that marks it ended and calls the follow-up chosen by on_end(),
 * which may start further tasks. After the handshake the socket reader fills input_, the request
 * reader consumes it, and the response writer sends what arrives in responses_. Once requests or
 * output end, stop_input() halts the reading side; the end of output also leads to a graceful
 * shutdown or, after a failed write, straight to run_close_task().
 */
#include "foundation/http/detail/server_connection.hpp"

#include <cerrno>
#include <ostream>

#include <sys/socket.h>

namespace torv::http::detail {
namespace {

namespace errors = boost::asio::error;
using buffer_side = util::asio::basic_async_stream_buffer::side;

const boost::posix_time::seconds handshake_limit(20);
const boost::posix_time::seconds graceful_shutdown_limit(20);

// Shared by all connections; the first gets id 1.
std::atomic<int> last_connection_id{0};

/// Asio reports the end of a socket's input to one read, and would let the next one wait for ever.
bool is_at_end(boost::asio::ip::tcp::socket& socket) {
  char byte = 0;
  // Peeks without blocking, so a waiting byte stays for the drain. Zero means that the peer has
  // ended its side; EAGAIN means only that nothing has come yet, and any other error counts as the
  // end.
  const ssize_t count = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return count == 0 || (count < 0 && errno != EAGAIN);
}

}  // namespace

server_connection::server_connection(std::unique_ptr<connection_stream> stream,
                                     dispatcher::factory make_chain,
                                     const service::work_id_type& work_id,
                                     const std::string& server_name)
    : parallel_task(stream->get_io_service()),
      id_(++last_connection_id),
      stream_(std::move(stream)),
      make_chain_(std::move(make_chain)),
      work_id_(work_id),
      info_{stream_->get_io_service()},
      timer_(info_.io),
      socket_reader_(*stream_, input_),
      response_writer_(*stream_, responses_),
      drain_sink_(info_.io),
      input_drain_(*stream_, drain_sink_) {
  info_.logger.set_attribute("service", server_name + "-connection");
  info_.logger.set_attribute("connection_id", std::to_string(id_));
}

server_connection::member_handler server_connection::on_end(event started) {
  switch (started) {
    case handshake_started: return &server_connection::handshake_done;
    case socket_reader_started: return &server_connection::socket_reader_done;
    case request_reader_started: return &server_connection::request_reader_done;
    case output_started: return &server_connection::output_done;
    case input_drain_started:
    case shutdown_started: return &server_connection::close_if_done;
    case shutdown_timeout_started: return &server_connection::shutdown_timeout_done;
    case close_started: return &server_connection::close_done;
    default: return nullptr;
  }
}

util::completion_handler server_connection::begin(event started) {
  state_.set(started);
  // Small enough for the handler to hold in place.
  return add_sub_task([this, started](const boost::system::error_code& ec) {
    // Each ended event used here directly follows its started one. The bit is set before the
    // follow-up runs because close_if_done() decides by it.
    state_.set(started + 1);
    if (const member_handler on_done = on_end(started)) (this->*on_done)(ec);
  });
}

void server_connection::start_tasks() {
  stream_->async_handshake(info_, begin(handshake_started));
  // The handshake may have ended inside the call above; the cancel() in handshake_done() would
  // then have come too early to stop a wait begun here.
  if (!is_running(handshake_started)) return;
  timer_.async_wait(handshake_limit,
                    add_sub_task([this](const auto& ec) { handshake_timeout_done(ec); }));
}

void server_connection::handshake_timeout_done(const boost::system::error_code& ec) {
  // A cancelled wait comes with an error; the second test covers a timer that fired just as the
  // handshake ended.
  if (ec || !is_running(handshake_started)) return;
  TORV_LOG(info_.logger, milestone) << "HTTPS handshake timed out; forcing hard close...";
  run_close_task();
}

void server_connection::handshake_done(const boost::system::error_code& ec) {
  timer_.cancel();
  if (ec) TORV_LOG(info_.logger, failure) << "Post-connect action failed: " << ec.message();
  // close_started is already set if a stop or the time limit came during the handshake;
  // run_close_task() then does nothing more.
  if (ec || state_[close_started] || !read_endpoints()) return run_close_task();
  start_sub_tasks();
}

bool server_connection::read_endpoints() {
  boost::system::error_code ec;
  info_.remote_endpoint = tcp_socket().remote_endpoint(ec);
  if (ec) {
    TORV_LOG(info_.logger, failure) << "Remote endpoint not available: " << ec.message();
    return false;
  }
  info_.local_endpoint = tcp_socket().local_endpoint(ec);
  if (ec) TORV_LOG(info_.logger, failure) << "Local endpoint not available: " << ec.message();
  return !ec;
}

void server_connection::start_sub_tasks() {
  // Comes first, since stop_input() dereferences it, and only after read_endpoints() has filled in
  // info_. Its presence also tells stop_tasks() and close_done() that the handshake was passed.
  request_reader_.emplace(info_, make_chain_(info_), work_id_, input_, responses_);
  response_writer_.run(begin(output_started), begin(response_writer_started));
  request_reader_->run(begin(request_reader_started));
  socket_reader_.run(begin(socket_reader_started));
}

void server_connection::socket_reader_done(const boost::system::error_code& ec) {
  const bool read_failed =
      socket_reader_.state() == util::asio::transfer_state::copying && socket_reader_.last_error();
  state_.set(socket_read_failed, read_failed);
  // With the true reason: only an orderly end may pass for the end of a body without a length.
  state_.set(buffer_input_shut);
  input_.shutdown(buffer_side::producer, ec);

  // After a reset there is no peer to wait for. The call sets close_started, so
  // start_input_drain() returns at once.
  if (socket_reader_.last_error() == errors::connection_reset) run_close_task();
  start_input_drain();
}

void server_connection::request_reader_done(const boost::system::error_code&) { stop_input(); }

void server_connection::output_done(const boost::system::error_code&) {
  stop_input();
  // There is nobody left to tell. And after a failed write Asio lets the next one, such as TLS's
  // closing alert, wait for the socket to become writable, which a dead one never does.
  if (response_writer_.socket_failed()) return run_close_task();
  start_graceful_shutdown();
}

void server_connection::stop_tasks() {
  state_.set(stop_requested);
  // Has to precede the close, after which it would return without doing anything. The timer it
  // sets is cancelled again by run_close_task().
  if (request_reader_) start_graceful_shutdown();
  run_close_task();
}

void server_connection::stop_input() {
  if (state_[buffer_output_shut]) return;
  state_.set(buffer_output_shut).set(buffer_input_shut);
  socket_reader_.request_stop();
  request_reader_->request_stop();
  input_.shutdown(buffer_side::both, errors::operation_aborted);
}

/// Also keeps a client going that reads no response before it has sent its whole request.
void server_connection::start_input_drain() {
  if (state_[close_started]) return;
  const auto drained = begin(input_drain_started);
  // Calling the handler directly marks the drain as ended, so close_if_done() does not wait for a
  // read that would never complete.
  if (is_at_end(tcp_socket())) return drained(errors::eof);
  stream_->stop_decoding();
  input_drain_.run(drained);
}

void server_connection::start_graceful_shutdown() {
  if (state_[shutdown_started] || state_[close_started]) return;
  // The wait begins first: if the shutdown completed inside its call and led to a close, a wait
  // begun afterwards would miss the cancel().
  timer_.async_wait(graceful_shutdown_limit, begin(shutdown_timeout_started));
  stream_->async_shutdown(begin(shutdown_started));
}

void server_connection::close_if_done(const boost::system::error_code&) {
  // Runs at the end of the drain and of the shutdown, and the later of the two closes. If the
  // shutdown ends while the drain still runs, the close waits for the drain, unless lingering was
  // forgone.
  const bool waits_for_peer = responses_.lingers() && !state_[input_drain_ended];
  if (state_[shutdown_ended] && !waits_for_peer) run_close_task();
}

void server_connection::shutdown_timeout_done(const boost::system::error_code& ec) {
  if (ec || state_[close_started]) return;
  TORV_LOG(info_.logger, milestone) << "Graceful socket shutdown timed out; forcing hard close...";
  run_close_task();
}

void server_connection::run_close_task() {
  if (state_[close_started]) return;
  timer_.cancel();
  // begin() is evaluated before async_close() is entered, so close_started is set by then and a
  // repeated call returns above.
  stream_->async_close(begin(close_started));
}

/// Not sooner, or a body that we cut short could still be answered as the client's mistake.
void server_connection::close_done(const boost::system::error_code&) {
  if (request_reader_) stop_input();
}

void server_connection::print(std::ostream& out) const {
  // Some labels differ from the event names: post_connect_action_task is the handshake,
  // pop_response_read_error is output_started, and both shutdown timer fields show
  // shutdown_timeout_started.
  const auto running = [this](event started) { return is_running(started) ? "yes" : "no"; };
  out << "http::server_connection { id=" << id_ << ", post_connect_action=yes, state=" << state_
      << ", socket_reader=" << running(socket_reader_started)
      << ", request_reader=" << running(request_reader_started)
      << ", response_writer=" << running(response_writer_started)
      << ", post_connect_action_task=" << running(handshake_started)
      << ", pop_response_read_error=" << running(output_started)
      << ", shutdown_timer=" << running(shutdown_timeout_started)
      << ", shutdown_timeout_task=" << running(shutdown_timeout_started) << ", upgrade_task=no }";
}

}  // namespace torv::http::detail
