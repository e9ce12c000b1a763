#pragma once

#include <string>

#include <boost/asio/local/stream_protocol.hpp>

#include "foundation/util/asio/async_stream_buffer.hpp"
#include "foundation/util/asio/concurrent_stream.hpp"
#include "foundation/util/asio/serialize_task.hpp"
#include "foundation/util/asio/transfer_task.hpp"
#include "foundation/util/intrusive_count.hpp"

namespace torv::worker_protocol {

/// The socket under a `RemoteAsyncWorker`: it moves bytes and knows no messages. It reads ahead for
/// as long as there is room, and keeps itself alive until either end closes it.
///
/// One send and one receive may be under way at a time, from any threads. Either may complete
/// inside the call.
class WorkerConnection : public util::intrusive_count<WorkerConnection> {
 public:
  using socket_type = boost::asio::local::stream_protocol::socket;
  using attempt = util::asio::async_no_copy_serialize_task::attempt;

  explicit WorkerConnection(boost::asio::io_context& io);

  boost::asio::io_context& get_io_service() const { return stream_->get_io_service(); }
  socket_type& socket() { return stream_->stream(); }
  void start_reading();
  /// Ends both directions, whoever holds the other end: the reading ends once what has arrived is
  /// read, and a send under way or after fails.
  void hang_up();
  void close();

  /// The empty buffer in which the front of the next send is to be composed.
  std::string& compose();
  /// The same buffer with what has been composed so far, to which the rest of a send is added.
  std::string& composed() { return front_; }
  /// Writes what has been composed and then `tail`, in one gather write where they fit.
  void send(const util::asio::const_buffers& tail, const util::completion_handler& handler);

  /// Tries `load` on what arrives, until it has had a whole message.
  void receive(const attempt& load, const util::completion_handler& handler);
  /// The bytes that no `receive` has taken.
  util::asio::abstract_async_no_copy_read_stream& incoming() { return incoming_; }
  /// Whether some of them have arrived and are not yet consumed.
  bool holds_unread() const { return incoming_.size() != 0; }

 private:
  using stream_type =
      util::asio::concurrent_async_stream_adapter<socket_type, util::thread::light_mutex>;

  void on_written(const boost::system::error_code& ec, std::size_t count);

  const boost::intrusive_ptr<stream_type> stream_;

  std::string front_;
  util::bounded_vector<boost::asio::const_buffer, 1 + util::asio::const_buffers::capacity()>
      unsent_;
  util::completion_handler on_sent_;

  util::asio::basic_async_stream_buffer incoming_;
  util::asio::read_task<stream_type, util::asio::basic_async_stream_buffer> pump_;
  util::asio::async_no_copy_serialize_task loading_;
};

/// Prepares an accepted socket for a `WorkerConnection`.
void set_socket_options(WorkerConnection::socket_type& socket, boost::system::error_code& ec);

}  // namespace torv::worker_protocol
