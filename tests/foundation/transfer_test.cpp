/*
 * Checks the tasks that move bytes between a stream and a buffer, first with in-memory ends and
 * then over real connections. A write task fetches from its source, writes to its sink and
 * consumes what was written, until an error, the end of the data or a stop. In the connection
 * tests each end sends one text while a read task fills a ring, which a second write task empties
 * into a string. The transports differ only in how the connection is set up; the exchange and the
 * closing are shared.
 */
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl.hpp>
#include <gtest/gtest.h>

#include "foundation/util/asio/async_stream_buffer.hpp"
#include "foundation/util/asio/concurrent_stream.hpp"
#include "foundation/util/asio/cons_stream.hpp"
#include "foundation/util/asio/limiting_stream.hpp"
#include "foundation/util/asio/null_stream.hpp"
#include "foundation/util/asio/transfer_task.hpp"
#include "tests/support/files.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/wait.hpp"

namespace torv::util::asio {
namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;
namespace errors = boost::asio::error;
namespace ssl = boost::asio::ssl;

struct text_source : abstract_async_no_copy_read_stream {
  explicit text_source(std::string_view text) : rest(text) {}

  // Ignores the wanted minimum and lends all that is left, inside the call. The buffer points into
  // the text given to the constructor, which must outlive the source.
  void async_fetch_impl(std::size_t, const fetch_handler& handler) override {
    if (rest.empty()) return handler(errors::eof, {});
    handler({}, {boost::asio::buffer(rest)});
  }
  void consume(std::size_t count) override { rest.remove_prefix(count); }
  boost::optional<std::size_t> max_size() override { return boost::none; }

  std::string_view rest;
};

/// Takes up to `per_write` bytes inside the call, and fails after `limit` of them.
struct text_sink {
  boost::asio::io_context& get_io_service() { return io; }

  // Takes from the first buffer only, so a second piece needs another call. On reaching `limit` it
  // reports the error together with the bytes it did take: with 4 per write and a limit of 6,
  // first 4 and success, then 2 and broken_pipe.
  void async_write_some(const const_buffers& buffers, const transfer_handler& handler) {
    const std::size_t count = std::min({buffers[0].size(), per_write, limit - text.size()});
    text.append(static_cast<const char*>(buffers[0].data()), count);
    handler(text.size() == limit ? errors::broken_pipe : error_code(), count);
  }

  boost::asio::io_context& io;
  std::size_t per_write = SIZE_MAX;
  std::size_t limit = SIZE_MAX;
  std::string text;
};

TEST(Transfer, StepsThatCompleteInlineNeitherGrowTheStackNorKeepTheCaller) {
  boost::asio::io_context io;
  const std::string text = test::pattern(500'000);
  text_source source(text);
  text_sink sink{io, 1};

  auto task = std::make_unique<write_task<text_sink>>(sink, source);
  // The handler destroys the task that calls it and reads `ec` afterwards. The task must therefore
  // touch no member after the call and pass an error that does not live inside itself.
  task->run([&](const error_code& ec) {
    EXPECT_EQ(task->state(), transfer_state::fetching);
    task.reset();
    EXPECT_EQ(ec, errors::eof);
  });
  // At one byte a step, run() has to return after at most 100 of the 500,000 steps and leave the
  // rest to the io_context.
  EXPECT_LE(sink.text.size(), 100u);
  io.run();
  EXPECT_FALSE(task);
  EXPECT_TRUE(sink.text == text);
}

TEST(Transfer, AFailedWriteStillReleasesWhatItMoved) {
  boost::asio::io_context io;
  text_source source("0123456789");
  text_sink sink{io, 4, 6};
  write_task<text_sink> task(sink, source);
  const test::outcome<error_code> done;
  task.run(done);
  EXPECT_EQ(done.get(), errors::broken_pipe);
  EXPECT_EQ(task.state(), transfer_state::copying);
  // Six bytes were taken, two of them by the write that failed, and all six are consumed.
  EXPECT_EQ(source.rest, "6789");
}

TEST(Transfer, EndsAtTheLimitOfItsSourceAsAtTheEndOfTheData) {
  boost::asio::io_context io;
  basic_async_stream_buffer ring;
  // The ring is empty, so the handler runs inside this call and the bytes are in place before the
  // commit.
  ring.async_prepare(6, boost::none, [](const error_code&, const mutable_buffers& space) {
    boost::asio::buffer_copy(space, boost::asio::buffer("abcdef", 6));
  });
  ring.commit(6);
  limiting_async_no_copy_read_stream limited(ring, 4);
  async_no_copy_cons_read_stream message(boost::asio::buffer("head:", 5), limited);
  text_sink sink{io};
  write_task<text_sink> task(sink, message);
  const test::outcome<error_code> done;
  task.run(done);
  EXPECT_EQ(done.get(), errors::eof);
  EXPECT_EQ(task.state(), transfer_state::fetching);
  EXPECT_EQ(task.last_error(), errors::eof);
  EXPECT_EQ(sink.text, "head:abcd");
  // The limit ends the transfer with eof while "ef" stays in the ring.
  EXPECT_EQ(ring.size(), 2u);
}

TEST(Transfer, AStopWaitsForTheStepUnderWay) {
  boost::asio::io_context io;
  null_stream sink(io);
  text_source source("abc");
  // The order matters, as both rounds share the source: a stop before the run leaves "abc"
  // untouched for the second round. There the write is already under way, so its bytes are
  // consumed before the task reports the stop.
  for (const bool before_the_run : {true, false}) {
    write_task<null_stream> task(sink, source);
    const test::outcome<error_code> done;
    if (before_the_run) task.request_stop();
    task.run(done);
    task.request_stop();
    test::settle(io);
    EXPECT_EQ(done.get(), errors::operation_aborted);
    EXPECT_FALSE(task.last_error());
    EXPECT_EQ(source.rest, before_the_run ? "abc" : "");
  }
}

/// One end of a connection that sends a text while it receives another through a ring.
template <class Stream>
struct duplex_end {
  // The limit for the incoming text is the length of the outgoing one, so both ends must send
  // equally long texts. The collector starts first and waits on the empty ring.
  duplex_end(Stream& stream, const std::string& text)
      : source(text),
        limited(ring, text.size()),
        sink{stream.get_io_service()},
        sender(stream, source),
        reader(stream, ring),
        collector(sink, limited) {
    collector.run(collected);
    reader.run(closed);
    sender.run(sent);
  }

  // The streams and tasks refer to members declared above them, so this order must stay.
  text_source source;
  basic_async_stream_buffer ring;
  limiting_async_no_copy_read_stream limited;
  text_sink sink;
  write_task<Stream> sender;
  read_task<Stream, basic_async_stream_buffer> reader;
  write_task<text_sink> collector;
  test::outcome<error_code> sent, collected, closed;
};

template <class Stream>
void exchange_and_close(Stream& a, Stream& b) {
  const std::string texts[] = {test::pattern(3'000'000, 1), test::pattern(3'000'000, 2)};
  duplex_end<Stream> ends[] = {{a, texts[0]}, {b, texts[1]}};
  // Collecting ends by byte count, which is why it completes while the connection is still open
  // and the readers are still running.
  for (int i : {0, 1}) {
    EXPECT_EQ(ends[i].sent.get(), errors::eof);
    EXPECT_EQ(ends[i].collected.get(), errors::eof);
    EXPECT_TRUE(ends[i].sink.text == texts[1 - i]);
  }

  const test::outcome<error_code> shut, closed;
  a.async_shutdown(shut);
  EXPECT_EQ(ends[1].closed.get(), errors::eof);
  b.async_close(closed);
  EXPECT_FALSE(closed.get());
  // Which error the reader of `a` gets depends on the transport and the timing, so any will do.
  EXPECT_TRUE(ends[0].closed.get());
  a.async_close([](const error_code&) {});
  // Waits for the shutdown to complete; its result is not checked.
  shut.get();
}

// Port 0 lets the system choose a free one. The acceptor already listens, so connect() can finish
// before accept() is called, all on one thread.
void connect_over_loopback(boost::asio::io_context& io, tcp::socket& a, tcp::socket& b) {
  tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  a.connect(acceptor.local_endpoint());
  acceptor.accept(b);
}

TEST(Transfer, BothWaysOverTcp) {
  using stream = concurrent_async_stream_adapter<tcp::socket, thread::light_mutex>;
  test::io_threads threads;
  const auto a = stream::create(threads.io), b = stream::create(threads.io);
  connect_over_loopback(threads.io, a->stream(), b->stream());
  exchange_and_close(*a, *b);
}

TEST(Transfer, BothWaysOverALocalSocket) {
  using stream = concurrent_async_stream_adapter<boost::asio::local::stream_protocol::socket,
                                                 thread::light_mutex>;
  test::io_threads threads;
  const auto a = stream::create(threads.io), b = stream::create(threads.io);
  boost::asio::local::connect_pair(a->stream(), b->stream());
  a->stream().non_blocking(true);  // so that one end reads inline, and the other never does
  exchange_and_close(*a, *b);
}

TEST(Transfer, BothWaysOverTls) {
  // An anonymous key exchange: this test is about the records, and needs no certificate.
  ssl::context context(ssl::context::tlsv12);
  // OpenSSL permits anonymous suites only at security level 0, and TLS 1.3 has none, hence the 1.2
  // context. The call returns 1 on success.
  ASSERT_EQ(SSL_CTX_set_cipher_list(context.native_handle(), "AECDH+AES:@SECLEVEL=0"), 1);

  using stream = concurrent_async_stream_adapter<ssl::stream<tcp::socket>, strand_type>;
  test::io_threads threads;
  const auto a = stream::create(threads.io, context), b = stream::create(threads.io, context);
  connect_over_loopback(threads.io, a->stream().next_layer(), b->stream().next_layer());

  const test::outcome<error_code> accepted;
  // The server side has to run on the io threads, because the client's handshake below blocks this
  // thread until the other end answers.
  b->start([](auto& tls, auto done) { tls.async_handshake(ssl::stream_base::server, done); },
           accepted);
  a->stream().handshake(ssl::stream_base::client);
  ASSERT_FALSE(accepted.get());
  exchange_and_close(*a, *b);
}

}  // namespace
}  // namespace torv::util::asio
