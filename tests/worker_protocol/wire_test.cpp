#include "worker_protocol/wire.hpp"

#include <algorithm>
#include <sstream>

#include <boost/algorithm/hex.hpp>
#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include "foundation/util/asio/async_stream_buffer.hpp"
#include "foundation/util/asio/error.hpp"

namespace torv::worker_protocol {
namespace {

std::string from_hex(std::string hex) {
  std::erase(hex, ' ');
  return boost::algorithm::unhex(hex);
}

const std::string header =
    "1600000000000000 73657269616c697a6174696f6e3a3a61726368697665 0800 04080408 01000000 ";
const std::string object = " 0000000000 ";
const std::string unset = object + "00 ";
const std::string set = object + "01 00000000 ";

const service::work_id_type id(0x0102030405060708);

TEST(Wire, RequestsAreExactToTheByte) {
  const struct {
    any_request request;
    std::string bytes;
  } cases[] = {
      {GetToken(), "0000000000 01000000 0000000000 01 00000000 0000000000"},
      {CreateContext("ab", id), object + "02000000" + set + object + "0200000000000000 6162" + set +
                                    object + "0807060504030201"},
      {CreateContext("", {}), object + "02000000" + set + object + "0000000000000000" + unset},
      {DestroyContext(0x0a0b), object + "03000000" + set + object + "0b0a000000000000"},
      {StartWorkRequest(7, "f", id, 256),
       object + "04000000" + set + object + "0700000000000000 0100000000000000 66" + object +
           "0807060504030201" + set + "0001000000000000" + unset},
      {StartWorkRequest(7, "f", id, {}, std::string("x")),
       object + "04000000" + set + object + "0700000000000000 0100000000000000 66" + object +
           "0807060504030201" + unset + set + "0100000000000000 78"},
      {Shutdown(), object + "05000000" + set + object},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string written;
    std::visit([&](const auto& request) { append_request(written, request); }, c.request);
    EXPECT_EQ(written, from_hex(header + c.bytes));

    std::stringbuf in(written + "!");
    EXPECT_EQ(load_from(in, load_request), c.request);
    EXPECT_EQ(in.sgetc(), '!');
  }
}

/// Loads as the master does, from a ring buffer on which `bytes` arrive in two pieces. The ring
/// wraps where they are cut.
template <class Reply>
boost::system::error_code load_split(std::string_view bytes, std::size_t cut, std::size_t& left,
                                     Reply& reply,
                                     util::asio::load_outcome (*load)(const received&, Reply&)) {
  util::asio::basic_async_stream_buffer stream;
  const std::size_t before_the_wrap = *stream.max_size() - cut;
  stream.async_prepare(before_the_wrap, {},
                       [&](const auto&, const auto&) { stream.commit(before_the_wrap); });
  stream.consume(before_the_wrap);
  util::asio::async_no_copy_serialize_task task(stream);
  boost::system::error_code outcome = boost::asio::error::would_block;
  task.run([&](const auto& in) { return load(in, reply); }, [&](const auto& ec) { outcome = ec; });
  for (const auto piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
    stream.async_prepare(piece.size(), {}, [&](const auto&, const auto& space) {
      stream.commit(boost::asio::buffer_copy(space, boost::asio::buffer(piece)));
    });
  }
  left = stream.size();
  return outcome;
}

template <class Reply>
void check_reply(const std::type_identity_t<Reply>& reply, const std::string& hex, auto append,
                 util::asio::load_outcome (*load)(const received&, Reply&)) {
  SCOPED_TRACE(hex);
  std::string bytes;
  append(bytes, reply);
  ASSERT_EQ(bytes, from_hex(header + hex));

  bytes += "next";
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    Reply loaded{};
    std::size_t left = 0;
    ASSERT_FALSE(load_split(bytes, cut, left, loaded, load)) << cut;
    ASSERT_EQ(loaded, reply) << cut;
    ASSERT_EQ(left, 4u) << cut;
  }
}

const std::string an_error = object + object + "00000000" + object;
const std::string a_value = object + object + "01000000" + object;

TEST(Wire, RepliesAreExactToTheByteAndLoadAlikeHoweverTheyAreSplit) {
  check_reply(0x0102, "0201000000000000", append_token, load_token);
  check_reply(ContextCreated(9), a_value + "0900000000000000", append_context_created,
              load_context_created);
  check_reply(error_code::create_context_error(), an_error + "04000000", append_context_created,
              load_context_created);
  check_reply(StartWorkResult(10), a_value + set + "0a00000000000000" + unset,
              append_start_work_result, load_start_work_result);
  check_reply(StartWorkResult({}, std::string("hi")),
              a_value + unset + set + "0200000000000000 6869", append_start_work_result,
              load_start_work_result);
  check_reply(error_code(99), an_error + "63000000", append_start_work_result,
              load_start_work_result);
}

TEST(Wire, AReplyThatIsNotOursFailsWithoutWaitingForMore) {
  const std::string good =
      from_hex(header + a_value + set + "0a00000000000000" + set + "0000000000000000");
  // What nearly every call draws, and is read at one look.
  const std::string usual = from_hex(header + a_value + set + "0a00000000000000" + unset);
  const struct {
    const char* what;
    std::size_t offset;
    char byte;
    bool loads = false;
    bool of_usual = false;
  } cases[] = {
      {"a huge signature", 7, '\x7f'},
      {"another signature", 8, 'S'},
      {"version 7", 30, 7},
      {"version 19", 30, 19, true},
      {"a long of 4 bytes", 33, 4},
      {"big-endian", 36, 0},
      {"tracking", 40, 1},
      {"class version 1", 41, 1},
      {"a third alternative", 50, 2},
      {"an optional that is 2", 64, 2},
      {"a string of 64 KiB", good.size() - 6, 1},
      {"a string of 2^63 bytes", good.size() - 1, '\x80'},
      {"a usual reply, tracked", 40, 1, false, true},
      {"a usual reply of version 19", 30, 19, true, true},
      {"a usual reply whose length is in an optional that is 2", 64, 2, false, true},
      {"a usual reply whose last optional is 2", usual.size() - 1, 2, false, true},
  };
  for (const auto& c : cases) {
    std::string bytes = c.of_usual ? usual : good;
    bytes[c.offset] = c.byte;
    std::size_t left = 0;
    maybe<StartWorkResult> reply;
    EXPECT_EQ(load_split(bytes, 0, left, reply, load_start_work_result),
              c.loads ? boost::system::error_code() : util::asio::error::serialization_error())
        << c.what;
  }
}

TEST(Wire, AWorkerRefusesWhatIsNoRequestOrChunk) {
  for (const std::string& bytes : {object + "00000000" + object, object + "06000000" + set + object,
                                   object + "01000000" + unset, object + "03000000" + set}) {
    std::stringbuf in(from_hex(header + bytes));
    EXPECT_THROW(load_from(in, load_request), std::exception) << bytes;
  }
  for (const char* bytes : {"0000000000000000 00", "0000000000000000", "01"}) {
    std::stringbuf in(from_hex(bytes));
    EXPECT_THROW(load_from(in, load_chunk_length), std::exception) << bytes;
  }
}

}  // namespace
}  // namespace torv::worker_protocol
