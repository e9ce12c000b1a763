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
