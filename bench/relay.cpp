// The floor under the master's cost of a call: a relay on the same Asio that passes each read of a
// client's to a backend over a local socket, and each read of the backend's back, and does nothing
// else. It parses nothing, so it serves only calls whose request and reply each come in one read.
// The backend, a thread for each connection, answers every read with one HTTP response whose body
// it was given.
//
//   relay PORT BODY_FILE      serves on 127.0.0.1:PORT, with one I/O thread

#include <array>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using local_socket = asio::local::stream_protocol::socket;
using boost::system::error_code;

/// Relays one client: the client's read goes to the backend, and the backend's to the client.
class relay : public std::enable_shared_from_this<relay> {
 public:
  relay(tcp::socket client, local_socket backend)
      : client_(std::move(client)), backend_(std::move(backend)) {}

  void read_request() { pass(client_, backend_, &relay::read_reply); }

 private:
  void read_reply() { pass(backend_, client_, &relay::read_request); }

  /// Reads once from `from`, writes all of it to `to`, and then takes the next step.
  void pass(auto& from, auto& to, void (relay::*next)()) {
    from.async_read_some(asio::buffer(buffer_),
                         [self = shared_from_this(), &to, next](error_code ec, std::size_t count) {
                           if (ec) return;
                           asio::async_write(to, asio::buffer(self->buffer_, count),
                                             [self, next](error_code ec, std::size_t) {
                                               if (!ec) ((*self).*next)();
                                             });
                         });
  }

  tcp::socket client_;
  local_socket backend_;
  std::array<char, 16384> buffer_;
};

/// Answers each read with the response, until the relay goes.
void serve_backend(local_socket socket, const std::string& response) {
  std::array<char, 16384> request;
  error_code ec;
  while (socket.read_some(asio::buffer(request), ec) != 0 && !ec) {
    asio::write(socket, asio::buffer(response), ec);
    if (ec) return;
  }
}

void accept(tcp::acceptor& acceptor, const std::string& response) {
  acceptor.async_accept([&](error_code ec, tcp::socket client) {
    if (ec) return;
    local_socket near(acceptor.get_executor()), far(acceptor.get_executor());
    asio::local::connect_pair(near, far);
    std::thread(serve_backend, std::move(far), std::cref(response)).detach();
    std::make_shared<relay>(std::move(client), std::move(near))->read_request();
    accept(acceptor, response);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: relay PORT BODY_FILE\n";
    return EXIT_FAILURE;
  }
  std::ifstream file(argv[2], std::ios::binary);
  const std::string body{std::istreambuf_iterator<char>(file), {}};
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;

  asio::io_context io(1);
  tcp::acceptor acceptor(
      io, {asio::ip::address_v4::loopback(), static_cast<asio::ip::port_type>(std::stoi(argv[1]))});
  accept(acceptor, response);
  io.run();
}
