// All that a worker says during its registration and two calls. Every request must complete, and a
// result must never end, as if whole, at any length but the one announced.

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/write.hpp>

#include "foundation/zu/diag.hpp"
#include "worker_protocol/remote_async_worker.hpp"

namespace torv::worker_protocol {
namespace {

/// Runs one operation to its end, and returns whether it succeeded.
bool complete(AsyncWorker& worker, auto start, auto&... results) {
  boost::optional<boost::system::error_code> outcome;
  start([&](const boost::system::error_code& ec, const auto&... values) {
    outcome = ec;
    ((results = values), ...);
  });
  while (!outcome) ZU_ASSERT(worker.get_io_service().run_one() == 1);
  return !*outcome;
}

void call(AsyncWorker& worker, bool read_result) {
  const StartWorkRequest request(1, "echo", {}, 0);
  std::uint64_t token = 0;
  std::uint64_t left = 0;
  const auto start = [&](auto done) { worker.start_work(request, done); };
  const auto get_result = [&](auto done) { worker.get_result(token, done); };
  if (!complete(worker, start, token) || !complete(worker, get_result, token, left)) return;

  const auto fetch = [&](auto done) {
    worker.async_fetch_impl(token, 1, [&, done](const auto& ec, const auto& bytes) {
      ZU_ASSERT((ec == boost::asio::error::eof) == (left == 0));
      done(ec, boost::asio::buffer_size(bytes));
    });
  };
  for (std::size_t size = 0; read_result && complete(worker, fetch, size); left -= size) {
    ZU_ASSERT(size <= left);
    worker.consume(token, size);
  }
}

void listen_to(std::string_view replies) {
  static boost::asio::io_context io;
  io.restart();
  const auto work = boost::asio::make_work_guard(io);
  const auto worker = util::make_intrusive<RemoteAsyncWorker>(io);
  boost::asio::local::stream_protocol::socket peer(io);
  boost::asio::local::connect_pair(worker->socket(), peer);
  boost::asio::write(peer, boost::asio::buffer(replies, 65536));  // what the socket holds
  peer.shutdown(peer.shutdown_send);
  worker->start_reading();

  boost::optional<std::uint64_t> id;
  const auto get_token = [&](auto done) { worker->get_token(done); };
  const auto create_context = [&](auto done) { worker->create_context(u"calc", {}, {}, done); };
  complete(*worker, get_token, id);
  complete(*worker, create_context, id);
  call(*worker, false);
  call(*worker, true);
  worker->close();
  io.poll();
}

}  // namespace
}  // namespace torv::worker_protocol

extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  torv::worker_protocol::listen_to({data, size});
  return 0;
}
