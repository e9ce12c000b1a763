#include "runtime/worker/master_connection.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>

#include "foundation/zu/diag.hpp"

namespace torv::runtime {
namespace {

/// Enough to take many of the master's 16 KiB chunks in one read.
constexpr std::size_t input_size = 256 * 1024;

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
}

master_connection::int_type master_connection::underflow() {
  // A thread that waits inside recv is also woken, for nothing, each time that the master reads.
  wait_for(socket_, POLLIN);
  const ssize_t count = TEMP_FAILURE_RETRY(::recv(socket_.get(), input_.data(), input_.size(), 0));
  if (count <= 0) return traits_type::eof();
  setg(input_.data(), input_.data(), input_.data() + count);
  return traits_type::to_int_type(input_.front());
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
