#include "worker_protocol/worker_connection.hpp"

#include <algorithm>

#include "foundation/zu/diag.hpp"
#include "worker_protocol/wire.hpp"

namespace torv::worker_protocol {

using side = util::asio::basic_async_stream_buffer::side;

void set_socket_options(WorkerConnection::socket_type& socket, boost::system::error_code& ec) {
  socket.set_option(boost::asio::socket_base::send_buffer_size(socket_buffer_size), ec);
  if (!ec) socket.non_blocking(true, ec);
}

WorkerConnection::WorkerConnection(boost::asio::io_context& io)
    : stream_(stream_type::create(io)), pump_(*stream_, incoming_), loading_(incoming_) {}

void WorkerConnection::start_reading() {
  boost::system::error_code ec;
  set_socket_options(socket(), ec);
  if (ec) return close();
  pump_.run([self = shared_ptr(this)](const boost::system::error_code& reason) {
    self->incoming_.shutdown(side::producer, reason);
  });
}

void WorkerConnection::hang_up() {
  boost::system::error_code ignored;
  stream_->hang_up(ignored);
}

void WorkerConnection::close() {
  boost::system::error_code ignored;
  stream_->close(ignored);
  // A pump that waits for room has no operation on the socket that could fail.
  incoming_.shutdown(side::producer, boost::asio::error::operation_aborted);
}

std::string& WorkerConnection::compose() {
  ZU_ASSERT(!on_sent_);
  front_.clear();
  return front_;
}

void WorkerConnection::send(const util::asio::const_buffers& tail,
                            const util::completion_handler& handler) {
  unsent_.clear();
  unsent_.push_back(boost::asio::buffer(front_));
  std::size_t size = front_.size();
  for (const auto& buffer : tail) {
    unsent_.push_back(buffer);
    size += buffer.size();
  }

  // Nearly always the socket takes it all, which saves a turn of the I/O service, and keeping the
  // handler.
  boost::system::error_code ec;
  const std::size_t count = stream_->write_some(unsent_, ec);
  if (!ec && count == size) return handler({});
  util::put(on_sent_, handler);
  on_written(ec == boost::asio::error::would_block ? boost::system::error_code() : ec, count);
}

void WorkerConnection::on_written(const boost::system::error_code& ec, std::size_t count) {
  for (auto& buffer : unsent_) {
    const std::size_t sent = std::min(count, buffer.size());
    buffer += sent;
    count -= sent;
  }
  if (!ec && boost::asio::buffer_size(unsent_) != 0) {
    return stream_->async_write_some(unsent_, [self = shared_ptr(this)](const auto&... outcome) {
      self->on_written(outcome...);
    });
  }
  // A worker that is still there must not wait for the rest of a message.
  if (ec) stream_->async_shutdown([](const boost::system::error_code&) {});
  util::take(on_sent_)(ec);
}

void WorkerConnection::receive(const attempt& load, const util::completion_handler& handler) {
  loading_.run(load, handler);
}

}  // namespace torv::worker_protocol
