#include "runtime/worker/master_connection.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>

#include "foundation/zu/diag.hpp"
#include "worker_protocol/wire.hpp"

namespace torv::runtime {
namespace {

/// Enough to take many of the master's 16 KiB chunks in one read.
constexpr std::size_t input_size = 256 * 1024;

/// About the fastest that the master relays a body.
constexpr std::uint64_t bytes_per_nanosecond = 2;

void wait_for(const zu::file_descriptor& socket, short events) {
  pollfd wanted{socket.get(), events, 0};
  TEMP_FAILURE_RETRY(::poll(&wanted, 1, -1));
}

}  // namespace

master_connection::master_connection(const std::string& endpoint)
    : socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)), input_(input_size) {
  const std::string what = "cannot connect to '" + endpoint + "'";
  const boost::asio::local::stream_protocol::endpoint address(endpoint);
  if (!socket_ || ::connect(socket_.get(), address.data(), address.size()) != 0) {
    zu::diag::throw_errno(what);
  }
  const int size = worker_protocol::socket_buffer_size;
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

master_connection::int_type master_connection::underflow() {
  // A thread that waits inside recv is also woken, for nothing, each time that the master reads.
  wait_for(socket_, POLLIN);
  const ssize_t count = TEMP_FAILURE_RETRY(::recv(socket_.get(), input_.data(), input_.size(), 0));
  if (count <= 0) return traits_type::eof();
  setg(input_.data(), input_.data(), input_.data() + count);
  return traits_type::to_int_type(input_.front());
}

// Waking us for each of its chunks would cost the master more than sending them. The pause is no
// longer than it needs to send that much.
void master_connection::expect(std::uint64_t count) {
  constexpr std::uint64_t fewest = 64 * 1024, most = 256 * 1024;
  if (count < fewest || in_avail() > 0) return;
  std::this_thread::sleep_for(
      std::chrono::nanoseconds(std::min(count, most) / bytes_per_nanosecond));
}

std::string_view master_connection::take_some(std::size_t most) {
  if (at_end()) throw std::runtime_error("the connection closed in the middle of a call");
  const std::string_view bytes(gptr(), std::min<std::size_t>(most, egptr() - gptr()));
  gbump(static_cast<int>(bytes.size()));
  return bytes;
}

void master_connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count =
        TEMP_FAILURE_RETRY(::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL));
    if (count < 0) zu::diag::throw_errno("cannot answer the master");
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

zu::file_descriptor master_connection::duplicate_socket() const {
  zu::file_descriptor copy(::fcntl(socket_.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) zu::diag::throw_errno("cannot duplicate the socket");
  return copy;
}

void master_connection::wait_for_hang_up(const zu::file_descriptor& socket) {
  wait_for(socket, POLLRDHUP);
}

}  // namespace torv::runtime
