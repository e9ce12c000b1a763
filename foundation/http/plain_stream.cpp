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

  /// After a read that emptied the socket, waits for it to become readable and then reads what has
  /// come, without waiting since the handshake made the socket non-blocking: Asio's own read would
  /// try first, and a client that waits for its response before it sends again has never sent more
  /// by then. After a read that filled its buffers, as while a large body streams in, more is
  /// likely there already, and Asio's read takes it at once.
  void async_read_some(const util::asio::mutable_buffers& buffers,
                       util::asio::transfer_handler handler) override {
    read_buffers_ = buffers;
    util::put(on_read_, std::move(handler));
    if (emptied_) return wait_until_readable();
    const auto read = [this](tcp::socket& socket, auto done) {
      socket.async_read_some(read_buffers_, std::move(done));
    };
    adapter_->start(read, [this](const auto& ec, std::size_t count) { on_read(ec, count); });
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

 private:
  /// The wait's handler is one pointer, cheap to pass through its steps; the read's buffers and
  /// handler stay here meanwhile.
  void wait_until_readable() {
    const auto wait = [](tcp::socket& socket, auto done) {
      socket.async_wait(tcp::socket::wait_read, std::move(done));
    };
    adapter_->start(wait, [this](const boost::system::error_code& ec) { on_readable(ec); });
  }

  void on_readable(boost::system::error_code ec) {
    std::size_t count = 0;
    if (!ec) {
      count = try_read_some(read_buffers_, ec);
      // The readiness may be older than the read that took its bytes.
      if (ec == boost::asio::error::would_block) return wait_until_readable();
    }
    on_read(ec, count);
  }

  void on_read(const boost::system::error_code& ec, std::size_t count) {
    // A stream socket hands over fewer bytes than there is room for only when it has no more.
    emptied_ = !ec && count < boost::asio::buffer_size(read_buffers_);
    util::take(on_read_)(ec, count);
  }

  // The read under way.
  util::asio::mutable_buffers read_buffers_;
  util::asio::transfer_handler on_read_;
  bool emptied_ = false;  // by the last read; a new connection's request may be there already
};

}  // namespace

socket_factory plain_sockets() {
  return [](boost::asio::io_context& io) { return std::make_unique<plain_stream>(io); };
}

}  // namespace torv::http
