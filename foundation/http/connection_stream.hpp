#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "foundation/http/connection_info.hpp"
#include "foundation/util/asio/no_copy_stream.hpp"
#include "foundation/util/completion_handler.hpp"

namespace boost::asio::ssl {
class context;
}

namespace torv::http {

/// The socket of one connection: all that differs between HTTP and HTTPS. Any thread may start its
/// operations, one read and one write at a time, and it must outlive them. A handshake or a write
/// may complete inside the call.
class connection_stream {
 public:
  virtual ~connection_stream() = default;

  virtual boost::asio::io_context& get_io_service() const = 0;
  /// Unguarded: for use while no operation is under way.
  virtual boost::asio::ip::tcp::socket& tcp_socket() = 0;

  /// What must happen before the first request; it adds to `connection` what it learns of the peer.
  virtual void async_handshake(connection_info& connection, util::completion_handler handler) = 0;

  virtual void async_read_some(const util::asio::mutable_buffers& buffers,
                               util::asio::transfer_handler handler) = 0;
  /// Reads without waiting. `would_block` where only `async_read_some` can tell.
  virtual std::size_t try_read_some(const util::asio::mutable_buffers& buffers,
                                    boost::system::error_code& ec) = 0;
  virtual void async_write_some(const util::asio::const_buffers& buffers,
                                util::asio::transfer_handler handler) = 0;
  /// While this is on, what is written leaves in full packets, or after 200 ms.
  virtual void gather_packets(bool on) = 0;

  /// From now on reads yield the bytes of the wire as they are, fit only to be dropped.
  virtual void stop_decoding() = 0;

  /// Tells the peer that nothing more will be sent, and does not wait for its answer.
  virtual void async_shutdown(util::completion_handler handler) = 0;
  /// Fails the operations under way.
  virtual void async_close(util::completion_handler handler) = 0;
};

/// Makes the stream of a connection that is yet to be accepted.
using socket_factory =
    boost::function<std::unique_ptr<connection_stream>(boost::asio::io_context&)>;

socket_factory plain_sockets();
socket_factory tls_sockets(boost::shared_ptr<boost::asio::ssl::context> context);

}  // namespace torv::http
