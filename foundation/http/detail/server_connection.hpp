#pragma once

#include <bitset>
#include <iosfwd>
#include <optional>

#include "foundation/http/detail/request_reader.hpp"
#include "foundation/http/detail/response_writer.hpp"
#include "foundation/util/asio/parallel_task.hpp"
#include "foundation/util/asio/timer.hpp"

namespace torv::http::detail {

/// One accepted connection. After the handshake three tasks run side by side, and off the strand:
///
///     socket -> socket reader -> receive buffer -> request reader -> dispatcher chain
///     socket <- response writer <- response chain <------------------------'
///
/// The strand only sees them begin and end. Once the writer has nothing more to send, the
/// connection tells the peer so and drops what still comes in until the peer hangs up too, for 20
/// seconds at most: closing on unread bytes would reset the connection, and could destroy the last
/// response. A dispatcher may forgo that wait, and a stop or a failed write closes at once. In any
/// case the connection lasts until every body has been given back and every response has turned up.
class server_connection final : public util::intrusive_count<server_connection>,
                                public util::asio::parallel_task {
 public:
  server_connection(std::unique_ptr<connection_stream> stream, dispatcher::factory make_chain,
                    const service::work_id_type& work_id, const std::string& server_name);

  /// For the acceptor, before the start.
  boost::asio::ip::tcp::socket& tcp_socket() { return stream_->tcp_socket(); }

  /// For a debugger; on the strand, or before the start.
  void print(std::ostream& out) const;

 private:
  /// What has happened so far. Each sub-task has two neighbouring flags.
  enum event {
    handshake_started,
    handshake_ended,
    socket_reader_started,
    socket_reader_ended,
    request_reader_started,
    request_reader_ended,
    response_writer_started,
    response_writer_ended,
    output_started,
    output_ended,
    input_drain_started,
    input_drain_ended,
    shutdown_started,
    shutdown_ended,
    shutdown_timeout_started,
    shutdown_timeout_ended,
    close_started,
    close_ended,
    buffer_output_shut,
    buffer_input_shut,
    stop_requested,
    socket_read_failed,
    event_count
  };

  using member_handler = void (server_connection::*)(const boost::system::error_code&);

  /// What runs when the sub-task that `started` marks has ended, if anything.
  static member_handler on_end(event started);
  /// Counts a sub-task as running until the result is called, and then calls its `on_end`.
  util::completion_handler begin(event started);
  bool is_running(event started) const { return state_[started] && !state_[started + 1]; }

  void start_tasks() override;
  void handshake_timeout_done(const boost::system::error_code& ec);
  void handshake_done(const boost::system::error_code& ec);
  bool read_endpoints();
  void start_sub_tasks();
  void socket_reader_done(const boost::system::error_code& ec);
  void request_reader_done(const boost::system::error_code& ec);
  void output_done(const boost::system::error_code& ec);

  void stop_tasks() override;
  void stop_input();
  void start_input_drain();
  void start_graceful_shutdown();
  void close_if_done(const boost::system::error_code& ec);
  void shutdown_timeout_done(const boost::system::error_code& ec);
  void run_close_task();
  void close_done(const boost::system::error_code& ec);

  const int id_;
  const std::unique_ptr<connection_stream> stream_;
  const dispatcher::factory make_chain_;
  const service::work_id_type work_id_;
  connection_info info_;
  std::bitset<event_count> state_;
  util::asio::timer timer_;  // limits the handshake, and later the graceful shutdown

  util::asio::basic_async_stream_buffer input_;
  response_chain responses_;
  util::asio::read_task<connection_stream, util::asio::basic_async_stream_buffer> socket_reader_;
  std::optional<request_reader> request_reader_;
  response_writer response_writer_;
  util::asio::null_stream drain_sink_;
  util::asio::read_task<connection_stream, util::asio::null_stream> input_drain_;
};

}  // namespace torv::http::detail
