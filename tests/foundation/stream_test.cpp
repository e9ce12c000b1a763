/*
 * Checks the ring buffer that passes bytes from a producer to a consumer, and the streams and
 * loading task that read from it. fetch() and prepare() start a request and hand back its outcome,
 * which a test polls with ready() to see whether the request is parked, or waits for with get().
 * Bytes enter through feed() and keep their room in the ring until consume() releases them.
 * Several tests first move the ring's start close to its end, so that their text lies in two
 * pieces.
 */
#include <thread>

#include <boost/asio/error.hpp>
#include <gmock/gmock.h>

#include "foundation/util/asio/async_stream_buffer.hpp"
#include "foundation/util/asio/cons_stream.hpp"
#include "foundation/util/asio/error.hpp"
#include "foundation/util/asio/limiting_stream.hpp"
#include "foundation/util/asio/serialize_task.hpp"
#include "foundation/util/static_buffer_allocator.hpp"
#include "tests/support/files.hpp"
#include "tests/support/wait.hpp"

namespace torv::util::asio {
namespace {

using boost::system::error_code;
using side = basic_async_stream_buffer::side;
namespace errors = boost::asio::error;
constexpr std::size_t capacity = basic_circular_stream::capacity;

std::string text_of(const const_buffers& buffers) {
  std::string text(buffer_size(buffers), '\0');
  buffer_copy(boost::asio::buffer(text), buffers);
  return text;
}

using fetched = std::tuple<error_code, std::string>;
fetched bytes(const std::string& text) { return {error_code(), text}; }
fetched failure(const error_code& ec) { return {ec, ""}; }

// The handler copies the text while it runs, as the lent bytes may be overwritten after consume().
// It holds a copy of `result`, so both copies must share one state for the caller to see the
// completion.
auto fetch(abstract_async_no_copy_read_stream& stream, std::size_t at_least) {
  test::outcome<error_code, std::string> result;
  stream.async_fetch(at_least,
                     [result](const auto& ec, const auto& data) { result(ec, text_of(data)); });
  return result;
}

auto prepare(basic_async_stream_buffer& buffer, std::size_t at_least,
             const boost::optional<std::size_t>& limit = {}) {
  test::outcome<error_code, mutable_buffers> result;
  buffer.async_prepare(at_least, limit, result);
  return result;
}

// Waits until the whole text has room. The copy stops at the shorter of space and text, so a
// larger space still commits only the text. A failed assertion returns from here alone, and the
// calling test goes on.
void feed(basic_async_stream_buffer& buffer, const std::string& text) {
  const auto [ec, space] = prepare(buffer, text.size()).get();
  ASSERT_FALSE(ec);
  buffer.commit(buffer_copy(space, boost::asio::buffer(text)));
}

/// Leaves the buffer empty, with `room` bytes before the ring wraps.
void move_near_the_end(basic_async_stream_buffer& buffer, std::size_t room) {
  // With a room of 4, a following 0123456789 lies as 0123 at the end of the ring and 456789 at its
  // start.
  feed(buffer, std::string(capacity - room, '-'));
  buffer.consume(capacity - room);
}

TEST(CircularStream, RefusesToGoBeyondItsAreas) {
  basic_circular_stream ring;
  EXPECT_THROW(ring.prepare(capacity + 1), std::invalid_argument);
  ring.prepare(capacity);
  // A later prepare() replaces the earlier one, so 11 bytes are now too many to commit.
  ring.prepare(10);
  EXPECT_THROW(ring.commit(11), std::invalid_argument);
  ring.commit(10);
  EXPECT_THROW(ring.consume(11), std::invalid_argument);
  ring.consume(10);
  EXPECT_TRUE(ring.data().empty());

  // The empty ring still starts at offset 10: the free space is capacity - 10 bytes up to the end,
  // then 10 from the beginning. The list has no place for a third piece.
  mutable_buffers both_pieces = ring.prepare(capacity);
  EXPECT_EQ(both_pieces[0].size(), capacity - 10);
  EXPECT_THROW(both_pieces.push_back({}), std::length_error);
}

TEST(StreamBuffer, ParksARequestUntilTheOtherSideHasReleasedEnough) {
  basic_async_stream_buffer buffer;
  const auto six = fetch(buffer, 6);
  feed(buffer, "abcd");
  EXPECT_FALSE(six.ready());
  // A second fetch is refused at once and leaves the parked one waiting.
  EXPECT_EQ(fetch(buffer, 1).get(), failure(errors::in_progress));
  feed(buffer, "efg");
  EXPECT_EQ(six.get(), bytes("abcdefg"));

  feed(buffer, std::string(capacity - 7, '-'));
  // Seven bytes are still held, so the ring is full here. Four released bytes are short of the
  // five wanted; eight are enough, and the limit cuts the space to six.
  const auto space = prepare(buffer, 5, 6);
  buffer.consume(4);
  EXPECT_FALSE(space.ready());
  buffer.consume(4);
  EXPECT_EQ(buffer_size(std::get<1>(space.get())), 6u);
  EXPECT_EQ(fetch(buffer, capacity + 1).get(), failure(errors::invalid_argument));
}

TEST(StreamBuffer, WhatIsBufferedComesBeforeTheReasonOfTheEnd) {
  basic_async_stream_buffer buffer;
  feed(buffer, "abc");
  EXPECT_FALSE(buffer.shutdown(side::producer, errors::timed_out));
  // The first reason stays: the last fetch below reports timed_out, not eof.
  EXPECT_EQ(buffer.shutdown(side::producer, errors::eof), errors::not_connected);
  EXPECT_EQ(fetch(buffer, 3).get(), bytes("abc"));
  EXPECT_FALSE(buffer.at_end());
  buffer.consume(3);
  EXPECT_TRUE(buffer.at_end());
  EXPECT_EQ(fetch(buffer, 1).get(), failure(errors::timed_out));
}

TEST(StreamBuffer, AShutdownCompletesBothParkedRequests) {
  // The side that shuts down gets broken_pipe for its own parked request. The consumer learns the
  // producer's reason, here eof, while the producer gets no_buffer_space when only the consumer
  // leaves.
  const struct {
    side which;
    error_code producer, consumer;
  } cases[] = {{side::producer, errors::broken_pipe, errors::eof},
               {side::consumer, errors::no_buffer_space, errors::broken_pipe},
               {side::both, errors::broken_pipe, errors::broken_pipe}};
  for (const auto& expected : cases) {
    basic_async_stream_buffer buffer;
    feed(buffer, "abc");
    // With three bytes held, neither a whole free ring nor a fourth byte is available, so both
    // requests park.
    const auto producer = prepare(buffer, capacity);
    const auto consumer = fetch(buffer, 4);
    buffer.shutdown(expected.which, errors::eof);
    EXPECT_EQ(std::get<0>(producer.get()), expected.producer);
    EXPECT_EQ(consumer.get(), failure(expected.consumer));
  }
}

TEST(StreamBuffer, LendsAtOnceOnlyWhatAFetchWouldGetAtOnce) {
  basic_async_stream_buffer buffer;
  feed(buffer, "abc");
  EXPECT_FALSE(buffer.try_fetch(4));
  const auto held = buffer.try_fetch(3);
  ASSERT_TRUE(held);
  EXPECT_EQ(text_of(*held), "abc");
  // A loan counts as a fetch in progress until consume(), even though its bytes are still there.
  EXPECT_FALSE(buffer.try_fetch(1));
  EXPECT_EQ(fetch(buffer, 1).get(), failure(errors::in_progress));
  // Consuming one byte ends the whole loan. Two bytes remain, so it is the shutdown that makes the
  // last try_fetch() fail.
  buffer.consume(1);
  buffer.shutdown(side::consumer, errors::eof);
  EXPECT_FALSE(buffer.try_fetch(1));
}

TEST(StreamBuffer, CarriesEveryByteBetweenTwoThreads) {
  const std::string sent = test::pattern(4'000'000);
  basic_async_stream_buffer buffer;
  // Declared after `sent` and `buffer`, so the thread is joined before they are destroyed.
  const std::jthread producer([&] {
    for (std::size_t at = 0, size = 1; at < sent.size(); at += size) {
      // Gives pieces of 32, 993, 2780 and so on, at most 7001 bytes; substr() shortens the last
      // one.
      size = size * 31 % 7001 + 1;
      feed(buffer, sent.substr(at, size));
    }
    buffer.shutdown(side::producer, errors::eof);
  });

  std::string received;
  for (fetched next; !std::get<0>(next = fetch(buffer, 1).get());) {
    // Takes less than was lent when more than 5003 bytes are there; the next fetch offers the
    // remainder again.
    const std::string used = std::get<1>(next).substr(0, 5003);
    received += used;
    buffer.consume(used.size());
  }
  EXPECT_TRUE(received == sent);
}

TEST(LimitingStream, EndsAtItsLimitAndLeavesTheRest) {
  basic_async_stream_buffer buffer;
  move_near_the_end(buffer, 4);
  feed(buffer, "0123456789rest");
  limiting_async_no_copy_read_stream limited(buffer, 10);

  EXPECT_EQ(fetch(limited, 1).get(), bytes("0123456789"));
  limited.consume(6);
  // Four bytes are left within the limit, so five can never come, although the ring itself still
  // holds eight.
  EXPECT_EQ(fetch(limited, 5).get(), failure(errors::invalid_argument));
  EXPECT_EQ(fetch(limited, 4).get(), bytes("6789"));
  limited.consume(4);
  EXPECT_EQ(fetch(limited, 1).get(), failure(errors::eof));
  EXPECT_EQ(fetch(buffer, 1).get(), bytes("rest"));
}

TEST(LimitingStream, LendsNoMoreThanItsLimitWhetherTheBytesWaitOrAreAtHand) {
  for (const bool at_hand : {true, false}) {
    basic_async_stream_buffer buffer;
    move_near_the_end(buffer, 4);
    if (at_hand) feed(buffer, "0123456789rest");
    limiting_async_no_copy_read_stream limited(buffer, 10);
    // At hand, the fetch completes inside this call; otherwise it parks and completes from feed().
    // The limit has to cut the 14 bytes to ten on both paths.
    const auto first = fetch(limited, 2);
    if (!at_hand) feed(buffer, "0123456789rest");
    EXPECT_EQ(first.get(), bytes("0123456789"));
    limited.consume(10);
    EXPECT_EQ(fetch(buffer, 1).get(), bytes("rest"));
  }
}

TEST(ConsStream, TheHeadWaitsForTheBodyOrTakesItAtHandAndMayBeConsumedAnywhere) {
  const std::string whole = "head|body";
  for (const bool at_hand : {true, false}) {
    // Splits 0 to 4 stop inside the head, 5 on the border and 6 to 8 inside the body: 3 leaves
    // "d|body", 7 leaves "dy".
    for (std::size_t split = 0; split < whole.size(); ++split) {
      basic_async_stream_buffer body;
      if (at_hand) feed(body, "body");
      async_no_copy_cons_read_stream joined(boost::asio::buffer(whole, 5), body);
      const auto first = fetch(joined, 1);
      EXPECT_EQ(first.ready(), at_hand);
      if (!at_hand) feed(body, "body");
      EXPECT_EQ(first.get(), bytes(whole));
      joined.consume(split);
      EXPECT_EQ(fetch(joined, 1).get(), bytes(whole.substr(split)));
    }
  }
}

TEST(ConsStream, TheHeadComesAloneBeforeTheEndOfAnEmptyBody) {
  basic_async_stream_buffer body;
  body.shutdown(side::producer, errors::eof);
  async_no_copy_cons_read_stream joined(boost::asio::buffer("head", 4), body);
  // Four bytes of head and an ended body cannot make five. The refusal must not use up the head,
  // which the next fetch still gets.
  EXPECT_EQ(fetch(joined, 5).get(), failure(errors::eof));
  EXPECT_EQ(fetch(joined, 1).get(), bytes("head"));
  joined.consume(4);
  EXPECT_EQ(fetch(joined, 1).get(), failure(errors::eof));
}

/// Loads text up to a full stop. One with an exclamation mark in it is no sentence.
struct sentence_loading {
  // The task keeps `this`, so the object must stay where it was built. `task` is declared last and
  // therefore destroyed first, while `sentence` still exists.
  explicit sentence_loading(basic_async_stream_buffer& buffer) : task(buffer) {
    task.run([this](const auto& in) { return load(in); }, done);
  }

  // Each call sees the unread input from its beginning, so nothing is carried over between calls.
  // The count in loaded() includes the full stop: 7 for the six bytes of a sentence and its stop.
  load_outcome load(const const_buffers& in) {
    sentence = text_of(in);
    const std::size_t end = sentence.find_first_of(".!");
    // Asks for one byte more than it has seen, since the same amount would be met at once without
    // progress. With a full ring this exceeds the capacity and ends in invalid_argument.
    if (end == std::string::npos) return load_outcome::needs_more(sentence.size() + 1);
    if (sentence[end] == '!') return load_outcome::malformed("an exclamation");
    sentence.resize(end);
    return load_outcome::loaded(end + 1);
  }

  std::string sentence;
  test::outcome<error_code> done;
  async_no_copy_serialize_task task;
};

TEST(SerializeTask, LoadsAlikeWhereverTheInputIsSplitAndTakesOnlyItsOwn) {
  // Two literals, because the `a` would otherwise be read as another digit of the hex escape.
  const std::string input =
      "wr\xff"
      "aps.next";
  // Up to split 6 the full stop arrives with the second feed; from 7 on the sentence is complete
  // before the task starts.
  for (std::size_t split = 0; split < input.size(); ++split) {
    basic_async_stream_buffer buffer;
    move_near_the_end(buffer, 2);
    feed(buffer, input.substr(0, split));
    sentence_loading loading(buffer);
    feed(buffer, input.substr(split));
    EXPECT_FALSE(loading.done.get());
    EXPECT_EQ(loading.sentence, input.substr(0, 6));
    EXPECT_EQ(fetch(buffer, 1).get(), bytes("next"));
  }
}

TEST(SerializeTask, ReportsWhyAValueCannotBeLoaded) {
  const std::pair<std::string, error_code> cases[] = {
      {"bad!more", error::serialization_error()},
      {"cut short", errors::eof},
      {std::string(capacity, 'x'), errors::invalid_argument}};
  for (const auto& [input, expected] : cases) {
    basic_async_stream_buffer buffer;
    sentence_loading loading(buffer);
    feed(buffer, input);
    buffer.shutdown(side::producer, errors::eof);
    EXPECT_EQ(loading.done.get(), expected);
  }
}

TEST(Arena, HoldsTwoAlignedBlocksAndLeavesTheRestToTheHeap) {
  static_buffer_allocator<640> arena;
  EXPECT_THROW(arena.allocate(641), std::bad_alloc);
  char* const front = arena.allocate(100);
  char* const back = arena.allocate(101);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(back) % alignof(std::max_align_t), 0u);
  EXPECT_LE(back + 101, front + 640);
  // Only 201 of the 640 bytes were asked for, but both blocks are taken.
  EXPECT_THROW(arena.allocate(1), std::bad_alloc);

  arena_allocator<char, decltype(arena)> allocator(arena);
  char* const third = allocator.allocate(1);
  EXPECT_FALSE(arena.owns(third));
  allocator.deallocate(third, 1);

  arena.deallocate(front);
  // The freed front block may grow only up to where `back` still lies.
  EXPECT_THROW(arena.allocate(back - front + 1), std::bad_alloc);
  EXPECT_EQ(arena.allocate(back - front), front);
}

}  // namespace
}  // namespace torv::util::asio
