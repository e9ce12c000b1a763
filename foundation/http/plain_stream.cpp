#include "foundation/http/detail/basic_connection_stream.hpp"

namespace torv::http {
namespace {

using boost::asio::ip::tcp;

class plain_stream final
    : public detail::basic_connection_stream<tcp::socket, util::thread::light_mutex> {
 public:
  explicit plain_stream(boost::asio::io_context& io) : basic_connection_stream(io) {}

  tcp::socket& tcp_socket() override { return adapter_->stream(); }
  void stop_decoding() override {}

  void async_handshake(connection_info&, util::completion_handler handler) override {
    boost::system::error_code ec;
    tcp_socket().non_blocking(true, ec);
    handler(ec);
  }

  /// Waits for the socket to become readable, then reads what has come, without waiting since the
  /// handshake made the socket non-blocking. Asio's own read would try first, and a client that
  /// waits for its response before it sends again has never sent more by then, so that try would
  /// fail on every request.
  void async_read_some(const util::asio::mutable_buffers& buffers,
                       util::asio::transfer_handler handler) override {
    const auto wait = [](tcp::socket& socket, auto done) {
      socket.async_wait(tcp::socket::wait_read, std::move(done));
    };
    adapter_->start(wait, [this, buffers, handler = std::move(handler)](
                              const boost::system::error_code& ec) mutable {
      if (ec) return handler(ec, 0);
      boost::system::error_code read_error;
      const std::size_t count = try_read_some(buffers, read_error);
      // The readiness may be older than the read that took its bytes.
      if (read_error == boost::asio::error::would_block) {
        return async_read_some(buffers, std::move(handler));
      }
      handler(read_error, count);
    });
  }

  /// The socket nearly always has room, and a response that is done at once frees its worker
  /// sooner.
  void async_write_some(const util::asio::const_buffers& buffers,
                        util::asio::transfer_handler handler) override {
    boost::system::error_code ec;
    const std::size_t written = adapter_->write_some(buffers, ec);
    if (ec != boost::asio::error::would_block) return handler(ec, written);
    basic_connection_stream::async_write_some(buffers, std::move(handler));
  }

  void async_shutdown(util::completion_handler handler) override {
    adapter_->async_shutdown(std::move(handler));
  }
};

}  // namespace

socket_factory plain_sockets() {
  return [](boost::asio::io_context& io) { return std::make_unique<plain_stream>(io); };
}

}  // namespace torv::http
