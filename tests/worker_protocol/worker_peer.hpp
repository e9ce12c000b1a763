#pragma once

#include <streambuf>
#include <string>
#include <string_view>

#include <boost/intrusive_ptr.hpp>

#include "foundation/zu/file_descriptor.hpp"
#include "worker_protocol/remote_async_worker.hpp"
#include "worker_protocol/wire.hpp"

namespace torv::test {

/// The worker's end of a real socket, played step by step on the test's thread. A read throws when
/// the connection ends, or stays silent for longer than `patience`.
class worker_peer : private std::streambuf {
 public:
  /// Connects to a new client, and returns that.
  boost::intrusive_ptr<worker_protocol::RemoteAsyncWorker> connect(boost::asio::io_context& io);
  void connect(const std::string& endpoint);
  /// Plays the worker's part on a connection that another process has made.
  void take_over(zu::file_descriptor socket);
  void close() { socket_.close(); }

  /// Throws unless the next request is a `Request`.
  template <class Request>
  Request expect() {
    return std::get<Request>(worker_protocol::load_from(*this, worker_protocol::load_request));
  }
  std::string read(std::size_t size);
  /// None when the abort marker comes.
  boost::optional<std::string> read_body(std::size_t length);
  /// Whether some of what the master sent is there to be read, now.
  bool has_input();
  /// Whether the master has closed the connection, with nothing left to read.
  bool at_end() { return sgetc() == traits_type::eof(); }

  void send(std::string_view bytes) { socket_.write_all(bytes); }
  void send_token(std::uint64_t token);
  void send_context(std::uint64_t id);
  void send_result(std::string_view result) { send_result(result, result.size()); }
  void send_result(std::string_view bytes, std::uint64_t announced);
  /// An error reads the same in place of a context and of a result.
  void send_error(worker_protocol::error_code error);

 private:
  int_type underflow() override;

  zu::file_descriptor socket_;
  char input_[4096];
};

}  // namespace torv::test
