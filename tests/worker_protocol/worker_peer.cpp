#include "tests/worker_protocol/worker_peer.hpp"

#include <stdexcept>

#include <poll.h>

#include <boost/asio/local/connect_pair.hpp>

#include "tests/support/wait.hpp"

namespace torv::test {

using namespace worker_protocol;
using socket_type = boost::asio::local::stream_protocol::socket;

boost::intrusive_ptr<RemoteAsyncWorker> worker_peer::connect(boost::asio::io_context& io) {
  auto client = util::make_intrusive<RemoteAsyncWorker>(io);
  socket_type ours(io);
  boost::asio::local::connect_pair(client->socket(), ours);
  socket_ = zu::file_descriptor(ours.release());
  setg(input_, input_, input_);  // what the last connection left unread is not this one's
  client->start_reading();
  return client;
}

void worker_peer::connect(const std::string& endpoint) {
  boost::asio::io_context io;
  socket_type ours(io);
  ours.connect(endpoint);
  take_over(zu::file_descriptor(ours.release()));
}

void worker_peer::take_over(zu::file_descriptor socket) {
  socket_ = std::move(socket);
  setg(input_, input_, input_);
}

worker_peer::int_type worker_peer::underflow() {
  pollfd readable{socket_.get(), POLLIN, 0};
  if (::poll(&readable, 1, std::chrono::milliseconds(patience).count()) == 0) {
    throw std::runtime_error("the master stays silent");
  }
  const std::size_t size = socket_.read_some(input_, sizeof input_);
  setg(input_, input_, input_ + size);
  return size == 0 ? traits_type::eof() : traits_type::to_int_type(input_[0]);
}

bool worker_peer::has_input() {
  pollfd readable{socket_.get(), POLLIN, 0};
  return gptr() != egptr() || ::poll(&readable, 1, 0) == 1;
}

std::string worker_peer::read(std::size_t size) {
  std::string bytes(size, '\0');
  if (sgetn(bytes.data(), std::ssize(bytes)) != std::ssize(bytes)) {
    throw std::runtime_error("the connection has ended");
  }
  return bytes;
}

boost::optional<std::string> worker_peer::read_body(std::size_t length) {
  std::string body;
  while (body.size() < length) {
    const auto chunk = load_from(*this, load_chunk_length);
    if (!chunk) return boost::none;
    body += read(*chunk);
  }
  return body;
}

void worker_peer::send_token(std::uint64_t token) {
  std::string reply;
  append_token(reply, token);
  send(reply);
}

void worker_peer::send_context(std::uint64_t id) {
  std::string reply;
  append_context_created(reply, ContextCreated(id));
  send(reply);
}

void worker_peer::send_result(std::string_view bytes, std::uint64_t announced) {
  std::string reply;
  append_start_work_result(reply, StartWorkResult(announced));
  send(reply.append(bytes));
}

void worker_peer::send_error(error_code error) {
  std::string reply;
  append_start_work_result(reply, error);
  send(reply);
}

}  // namespace torv::test
