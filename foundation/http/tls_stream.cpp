/*
 * Carries a server connection over TLS. Handshake, reads and shutdown go through the adapter's
 * start(), which is given the operation to launch and the handler for its result. Reads are
 * decrypted until stop_decoding() is called; after that they take bytes straight from the TCP
 * socket, past the TLS engine. The engine never sees those bytes, so decoding cannot be resumed,
 * and nothing here sets the flag again.
 */
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "foundation/http/detail/basic_connection_stream.hpp"
#include "foundation/util/ssl/certificates.hpp"

namespace torv::http {
namespace {

using boost::asio::ip::tcp;
using context_ptr = boost::shared_ptr<boost::asio::ssl::context>;
using stream_type = boost::asio::ssl::stream<tcp::socket>;

class tls_stream final
    : public detail::basic_connection_stream<stream_type, util::asio::strand_type> {
 public:
  // The base is initialized before context_, so it uses the context before the pointer is moved
  // from.
  tls_stream(boost::asio::io_context& io, context_ptr context)
      : basic_connection_stream(io, *context), context_(std::move(context)) {}

  tcp::socket& tcp_socket() override { return adapter_->stream().next_layer(); }

  // Keeps a reference to the connection, which must therefore outlive the handshake. The peer's
  // name is stored before the handler runs, so the handler can rely on it after a success.
  void async_handshake(connection_info& connection, util::completion_handler handler) override {
    adapter_->start([](stream_type& tls,
                       auto done) { tls.async_handshake(stream_type::server, std::move(done)); },
                    [this, &connection, handler](const boost::system::error_code& ec) {
                      on_handshake(connection, ec);
                      handler(ec);
                    });
  }

  void async_read_some(const util::asio::mutable_buffers& buffers,
                       util::asio::transfer_handler handler) override {
    if (decoding_) return basic_connection_stream::async_read_some(buffers, std::move(handler));
    adapter_->start(
        [buffers](stream_type& tls, auto done) {
          tls.next_layer().async_read_some(buffers, std::move(done));
        },
        std::move(handler));
  }

  void stop_decoding() override { decoding_ = false; }

  void async_shutdown(util::completion_handler handler) override {
    adapter_->start(
        [](stream_type& tls, auto done) {
          // As if the peer's alert had come: waiting for it would fail on the first byte of data.
          SSL* const native = tls.native_handle();
          // Adding the flag to those already set lets SSL_shutdown finish once our own alert is
          // written.
          SSL_set_shutdown(native, SSL_get_shutdown(native) | SSL_RECEIVED_SHUTDOWN);
          tls.async_shutdown(std::move(done));
        },
        [this, handler](const boost::system::error_code&) {
          // The result of the TLS shutdown is dropped: even if the alert could not be sent, the
          // sending side of the TCP connection is closed, and the handler hears how that went.
          // Receiving stays possible.
          boost::system::error_code ec;
          tcp_socket().shutdown(tcp::socket::shutdown_send, ec);
          handler(ec);
        });
  }

 private:
  void on_handshake(connection_info& connection, const boost::system::error_code& ec) {
    if (ec) {
      TORV_LOG(connection.logger, progress) << "HTTPS handshake failure: " << ec.message();
    } else {
      connection.peer_common_name =
          util::ssl::get_peer_cert_common_name(adapter_->stream().native_handle());
    }
  }

  const context_ptr context_;  // owns the verify callback
  bool decoding_ = true;
};

}  // namespace

// The streams made by one factory share the context, each holding a reference of its own.
socket_factory tls_sockets(context_ptr context) {
  return [context = std::move(context)](boost::asio::io_context& io) {
    return std::make_unique<tls_stream>(io, context);
  };
}

}  // namespace torv::http
