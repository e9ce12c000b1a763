/*
 * Drives the chunked decoder and encoder by hand, without sockets or threads. A test feeds bytes
 * into a stream buffer at the bottom, and a collector fetches from the stream on top and gathers
 * what comes out. A fetch that cannot be met yet stays pending and is completed from within a
 * later feed or shutdown; run() then has to be called again to read on.
 */
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "foundation/http/chunked_response.hpp"
#include "foundation/http/detail/chunked_stream_decoder.hpp"
#include "foundation/util/asio/async_stream_buffer.hpp"

namespace torv::http {
namespace {

namespace errors = boost::asio::error;
using util::asio::basic_async_stream_buffer;

/// Reads a stream to its end, `at_least` bytes a fetch and `at_most` bytes a consume.
struct collector {
  // Loops as long as fetches are answered before async_fetch returns. When one stays pending,
  // `waiting` ends the loop and the handler runs later through `this`, so the collector must not
  // move or die before then.
  void run() {
    while (!waiting && !end) {
      waiting = true;
      stream.async_fetch(at_least, [this](const auto& ec, const auto& buffers) {
        const std::string lent(buffers_begin(buffers), buffers_end(buffers));
        data += lent.substr(0, at_most);
        end = ec;
        waiting = false;
        if (!ec) stream.consume(std::min(lent.size(), at_most));
      });
    }
  }

  util::asio::abstract_async_no_copy_read_stream& stream;
  std::size_t at_most;
  std::size_t at_least = 1;
  bool waiting = false;
  std::string data;
  boost::system::error_code end;
};

void feed(basic_async_stream_buffer& buffer, std::string_view bytes) {
  buffer.async_prepare(bytes.size(), boost::none, [&](const auto&, const auto& space) {
    buffer.commit(boost::asio::buffer_copy(space, boost::asio::buffer(bytes)));
  });
}

/// An empty receive buffer that wraps round after `bytes` more.
void wrap_after(basic_async_stream_buffer& buffer, std::size_t bytes) {
  feed(buffer, std::string(*buffer.max_size() - bytes, '-'));
  buffer.consume(buffer.size());
}

TEST(ChunkedDecoder, GivesTheSameAnswerWhereverTheInputIsSplitOrWraps) {
  const boost::system::error_code whole = errors::eof;
  const boost::system::error_code syntax_error = errors::broken_pipe;
  // A size counts by its value: twenty digits that make 2 are accepted, while 10000000000000002 is
  // 2^64 + 2 and would pass for 2 if the overflow went unnoticed. The ten bytes of chunk A contain
  // a line break that must not end it.
  const struct {
    std::string wire, data;
    boost::system::error_code end;
  } cases[] = {
      {"0\r\n", "", whole},
      {"A;x=y\r\n0123\r\n6789\r\n000;z\r\n", "0123\r\n6789", whole},
      {"1\r\na\r\n1\r\nb\r\n1\r\nc\r\n1\r\nd\r\n1\r\ne\r\n1\r\nf\r\n0\r\n", "abcdef", whole},
      {"00000000000000000002\r\nab\r\n0\r\n", "ab", whole},
      {"10000000000000002\r\nab\r\n0\r\n", "", syntax_error},
      {"2 \r\nab\r\n0\r\n", "", syntax_error},
      {"-2\r\nab\r\n0\r\n", "", syntax_error},
      {"\r\n", "", syntax_error},
      {"2\r\nab\r\n;x\r\n", "ab", syntax_error},
      {"2\rab\r\n0\r\n", "", syntax_error},
      {"2;\nab\r\nab\r\n0\r\n", "", syntax_error},
      {"2\r\nabXX0\r\n", "ab", syntax_error},
      {"2\r\nab\rX0\r\n", "ab", syntax_error},
  };
  for (const auto& body : cases) {
    const std::string wire = body.wire + "\r\nnext";
    // The wire for the first case has 9 bytes. Split at 2, it comes in pieces of 2 and 7 bytes and
    // the buffer wraps after 7, so cut and wrap move through the text in opposite directions.
    for (std::size_t split = 0; split < wire.size(); ++split) {
      for (const std::size_t at_most : {1, 100}) {
        SCOPED_TRACE(wire + " split at " + std::to_string(split));
        basic_async_stream_buffer raw;
        wrap_after(raw, wire.size() - split);
        detail::chunked_stream_decoder decoder(raw);
        collector reader{decoder, at_most};
        for (const auto& piece : {wire.substr(0, split), wire.substr(split)}) {
          feed(raw, piece);
          reader.run();
        }
        ASSERT_EQ(reader.data, body.data);
        ASSERT_EQ(reader.end, body.end);
        ASSERT_EQ(decoder.at_end(), body.end == whole);
        ASSERT_TRUE(!decoder.at_end() || raw.size() == std::strlen("\r\nnext"));
      }
    }
  }
}

TEST(ChunkedDecoder, WaitsForAsManyBytesAsAreAskedForAcrossChunks) {
  basic_async_stream_buffer raw;
  detail::chunked_stream_decoder decoder(raw);
  collector reader{decoder, 100, 5};
  // The first run() starts the fetch and the later ones find it pending. Five bytes need abc and
  // de from two chunks, so the feed of the final e completes it.
  for (const char c : std::string("3\r\nabc\r\n4\r\nde")) {
    reader.run();
    ASSERT_EQ(reader.data, "");
    feed(raw, {&c, 1});
  }
  EXPECT_EQ(reader.data, "abcde");

  // The six bytes asked for are all there, but they lie in five chunks, and a fetch that would
  // have to lend all of these at once ends with no_memory.
  feed(raw, "fg\r\n1\r\nh\r\n1\r\ni\r\n1\r\nj\r\n1\r\nk\r\n");
  collector greedy{decoder, 100, 6};
  greedy.run();
  EXPECT_EQ(greedy.end, errors::no_memory);
}

TEST(ChunkedDecoder, RefusesASizeLineThatNeverEnds) {
  basic_async_stream_buffer raw;
  detail::chunked_stream_decoder decoder(raw);
  collector reader{decoder, 100};
  reader.run();
  // Zeros keep the size at 0, so it is the length of the line and not an overflow that ends the
  // fetch.
  for (int i = 0; i < 17; ++i) feed(raw, std::string(1000, '0'));
  EXPECT_EQ(reader.end, errors::invalid_argument);
}

class relayed_response final : public ok_response {
 public:
  using ok_response::ok_response;
  void consume(std::size_t count) override { body.consume(count); }

  basic_async_stream_buffer body;

 private:
  void async_fetch_impl(std::size_t at_least, const util::asio::fetch_handler& handler) override {
    body.async_fetch(at_least, handler);
  }
};

std::string encode(std::initializer_list<std::string_view> blocks, std::size_t at_most,
                   std::size_t at_least = 1, boost::system::error_code end = errors::eof) {
  boost::asio::io_context io;
  const auto inner = util::make_intrusive<relayed_response>(io);
  // The body wraps after two bytes, so abc lies there as ab and c and still has to become one
  // chunk.
  wrap_after(inner->body, 2);
  chunked_response encoder(inner);
  collector reader{encoder, at_most, at_least};
  for (const std::string_view block : blocks) {
    feed(inner->body, block);
    reader.run();
  }
  inner->body.shutdown(basic_async_stream_buffer::side::producer, end);
  reader.run();
  EXPECT_EQ(reader.end, end);
  return reader.data;
}

TEST(ChunkedEncoder, MakesAChunkOfEachBlockHoweverLittleIsConsumed) {
  for (const std::size_t at_most : {1, 2, 4, 100}) {
    EXPECT_EQ(encode({}, at_most), "0\r\n\r\n");
    EXPECT_EQ(encode({"abc", "0123456789"}, at_most), "3\r\nabc\r\na\r\n0123456789\r\n0\r\n\r\n");
  }
  // The bytes up to b, 3 + 1 + 2 + 3 + 1, just meet the fetch of 10; the 7 that would close the
  // body are too few for another, and the end comes without them. A single block makes 4 + 7 = 11
  // bytes, and all are delivered.
  EXPECT_EQ(encode({"a", "b"}, 100, 10), "1\r\na\r\n1\r\nb");
  EXPECT_EQ(encode({"a"}, 100, 10), "1\r\na\r\n0\r\n\r\n");
}

TEST(ChunkedEncoder, NeverEndsABodyThatFailed) {
  EXPECT_EQ(encode({"abc"}, 100, 1, errors::connection_reset), "3\r\nabc");
}

TEST(ChunkedEncoder, EncodesABlockOf16MiB) {
  boost::asio::io_context io;
  const std::string block(16 << 20, 'x');
  chunked_response encoder(make_buffered_response(io, block));
  std::string line;
  // The first buffer holds just the size line, 16 * 2^20 being 1000000 in hex. Line and block are
  // consumed together, so an x left over would show up in `rest`.
  encoder.async_fetch(1, [&](const auto&, const auto& buffers) {
    line.assign(static_cast<const char*>(buffers[0].data()), buffers[0].size());
    encoder.consume(boost::asio::buffer_size(buffers));
  });
  collector rest{encoder, 100};
  rest.run();
  EXPECT_EQ(line + rest.data, "1000000\r\n\r\n0\r\n\r\n");
}

}  // namespace
}  // namespace torv::http
