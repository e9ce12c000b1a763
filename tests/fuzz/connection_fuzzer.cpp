// The bytes of a connection. What the server answers must not depend on the pieces in which they
// arrive, nor on where the receive buffer wraps round.

#include <boost/asio/buffers_iterator.hpp>

#include "foundation/http/detail/request_reader.hpp"
#include "foundation/http/detail/response_writer.hpp"
#include "foundation/http/dispatcher/limit_request_size.hpp"
#include "foundation/http/error_response.hpp"
#include "foundation/zu/diag.hpp"

namespace torv::http {
namespace {

using util::completion_handler;
using util::asio::basic_async_stream_buffer;
using util::asio::transfer_handler;

/// Reads from one string, `piece` bytes at a time, and writes to another.
struct memory_stream final : connection_stream {
  memory_stream(boost::asio::io_context& io, std::string_view input, std::size_t piece)
      : io(io), input(input), piece(piece) {}

  boost::asio::io_context& get_io_service() const override { return io; }

  void async_read_some(const util::asio::mutable_buffers& space, transfer_handler done) override {
    // The read completes inline: `done` runs before this call returns, and never through the
    // io_context.
    boost::system::error_code ec;
    const std::size_t count = try_read_some(space, ec);
    done(ec, count);
  }

  std::size_t try_read_some(const util::asio::mutable_buffers& space,
                            boost::system::error_code& ec) override {
    // The end is reported only once nothing is left, so the last bytes arrive without an error and
    // the read after them gets eof with a count of 0.
    if (input.empty()) ec = boost::asio::error::eof;
    // Copies the least of three sizes: the room in `space`, `piece`, and what is left of `input`.
    // A `piece` of 0 makes no progress, so it suits an empty input only.
    const std::size_t count = boost::asio::buffer_copy(space, boost::asio::buffer(input, piece));
    input.remove_prefix(count);
    return count;
  }

  void async_write_some(const util::asio::const_buffers& data, transfer_handler done) override {
    output.append(buffers_begin(data), buffers_end(data));
    done({}, boost::asio::buffer_size(data));
  }
  void gather_packets(bool) override {}

  // Only a whole connection uses these.
  boost::asio::ip::tcp::socket& tcp_socket() override { std::abort(); }
  void async_handshake(connection_info&, completion_handler) override {}
  void stop_decoding() override {}
  void async_shutdown(completion_handler) override {}
  void async_close(completion_handler) override {}

  boost::asio::io_context& io;
  std::string_view input;
  const std::size_t piece;
  std::string output;
};

/// Answers a POST with its body and a GET with its target, and refuses the rest.
class mirror final : public dispatcher::stage {
 public:
  // `copy_` serves as a sink. Its input is empty and its piece 0, because only its `output` is
  // used, to collect a request's body.
  explicit mirror(boost::asio::io_context& io) : io_(io), copy_(io, "", 0) {}

  void operator()(request_context& request, const ResponseHandler& handler) override {
    const request_head& head = request.head();
    if (head.method == request_method::get) {
      return handler(make_buffered_response(io_, std::string(head.target.raw)));
    }
    if (head.method != request_method::post) throw std::runtime_error("refused");

    // The body may still be arriving when this operator returns, so its guard and the transfer
    // that reads it are members, and the handler is copied into the callback.
    body_ = request.take_body();
    transfer_.emplace(copy_, body_.stream()).run([this, handler](const auto&) {
      // Taking the text out with exchange leaves `output` empty, or the next POST on this
      // connection would be answered with this body as well.
      std::string body = std::exchange(copy_.output, {});
      // The transfer can end before the body does. The answer is then made of the bytes that came.
      if (!body_.at_end()) body_.close_after_request();
      handler(make_buffered_response(io_, std::move(body)));
      body_.reset();
    });
  }

 private:
  boost::asio::io_context& io_;
  memory_stream copy_;
  body_guard body_;
  std::optional<util::asio::write_task<memory_stream>> transfer_;
};

std::string serve(std::string_view bytes, std::size_t piece, std::size_t wrap_after) {
  static boost::asio::io_context io;
  basic_async_stream_buffer input;
  // Commits and consumes all but `wrap_after` bytes of the buffer's maximum size before any input
  // arrives. With a `wrap_after` of 10, ten bytes of the connection fit before the wrap; with 0
  // the wrap comes before the first.
  const std::size_t skipped = *input.max_size() - wrap_after;
  input.async_prepare(skipped, boost::none,
                      [&](const auto&, const auto&) { input.commit(skipped); });
  input.consume(skipped);

  const connection_info connection{io};
  memory_stream stream(io, bytes, piece);
  detail::response_chain responses;
  detail::response_writer writer(stream, responses);
  detail::request_reader reader(
      connection,
      std::make_unique<dispatcher::limit_request_size>(100, 200, std::make_unique<mirror>(io)), {},
      input, responses);
  util::asio::read_task<memory_stream, basic_async_stream_buffer> pump(stream, input);

  // One for each of the writer, the reader and the pump. Their final handlers count it down.
  int running = 3;
  const auto shut = [&](basic_async_stream_buffer::side side) {
    return [&, side](const auto& ec) {
      --running;
      input.shutdown(side, ec);
    };
  };
  writer.run([](const auto&) {}, [&](const auto&) { --running; });
  reader.run(shut(basic_async_stream_buffer::side::both));
  pump.run(shut(basic_async_stream_buffer::side::producer));
  // A poll() that runs out of work leaves the context stopped. As `io` is static, the next call of
  // serve() would run nothing without this.
  io.restart();
  io.poll();
  // poll() returns when no handler is ready, so a task still counted here would wait for ever.
  ZU_ASSERT(running == 0);
  return stream.output;
}

}  // namespace
}  // namespace torv::http

extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  using torv::http::serve;
  const std::string_view bytes(data, size);
  // The choices derive from the input itself, so the same bytes replay the same run.
  const std::size_t dice = std::hash<std::string_view>()(bytes);
  // At least 1, and large enough for 64 reads at most: 640 bytes with a remainder of 3 give 1 + 10
  // + 3 = 14, which is 46 reads.
  const std::size_t piece = 1 + size / 64 + dice % 7;
  // Lies between 0 and `size`, so the wrap falls within the input or right at its end. Adding 1
  // keeps the modulus from being 0 for an empty input.
  const std::size_t wrap_after = dice / 7 % std::min<std::size_t>(size + 1, 16384);
  const std::string answer = serve(bytes, size, 0);
  ZU_ASSERT(serve(bytes, piece, wrap_after) == answer);
  ZU_ASSERT(serve(bytes, size, wrap_after) == answer);
  return 0;
}
