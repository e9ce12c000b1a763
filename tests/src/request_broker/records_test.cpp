/*
 * Checks how records of asynchronous requests merge and compare, and when a buffered response
 * lends its bytes.
 */
#include <ostream>

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include "src/request_broker/async_requests.hpp"
#include "src/request_broker/buffered_response.hpp"
#include "tests/support/wait.hpp"

namespace torv::master::request_broker {
namespace {

boost::uuids::uuid id(std::uint8_t n) { return {{n}}; }

TEST(AsyncRequestRecords, MergingKeepsTimeOrderUpToTheEarlierCurrentTime) {
  AsyncRequestUpdates target, source, expected;
  target.current_time(9);
  target.deleted({{1, id(1)}, {3, id(9)}, {8, id(3)}});
  target.updated({{6, nullptr}});
  source.current_time(5);
  source.deleted({{5, id(4)}, {3, id(5)}, {2, id(6)}});
  source.unsubscribed({{4, nullptr}});
  // The earlier time, 5, wins, so the entries at 6 and 8 drop out while the one at 5 stays. The
  // result is in time order although the source is not, and at time 3 the target's entry comes
  // before the source's.
  AsyncRequestUpdates::merge(source, target);

  expected.current_time(5);
  expected.deleted({{1, id(1)}, {2, id(6)}, {3, id(9)}, {3, id(5)}, {5, id(4)}});
  expected.unsubscribed({{4, nullptr}});
  EXPECT_EQ(target, expected);
}

TEST(AsyncRequestRecords, TheFirstMemberThatDiffersDecidesTheOrder) {
  EXPECT_LT(AsyncRequestInfo(), AsyncRequestInfo{.worker = 0ul});
  // The state counts before the worker, or the 9 against no worker would turn this round.
  EXPECT_LT(AsyncRequestInfo{.worker = 9ul}, AsyncRequestInfo{.state = AsyncRequestState::ready});
  EXPECT_LT((AsyncRequestQuery{.requests = std::vector{id(1)}, .is_done = true}),
            (AsyncRequestQuery{.requests = std::vector{id(200)}, .is_done = false}));
  EXPECT_LT(AsyncRequestUpdates{.current_time = -1}, AsyncRequestUpdates());
}

TEST(BufferedResponse, LendsAllItHasOrNothing) {
  boost::asio::io_context io;
  auto bytes = std::make_unique<boost::asio::streambuf>();
  std::ostream(bytes.get()) << "0123456789";
  BufferedResponse response(io, 3, std::move(bytes));
  const auto fetch = [&](std::size_t at_least) {
    test::outcome<boost::system::error_code, util::asio::const_buffers> fetched;
    response.async_fetch(at_least, fetched);
    return std::pair(std::get<0>(fetched.get()), buffer_size(std::get<1>(fetched.get())));
  };
  EXPECT_EQ(fetch(4).second, 10u);
  response.consume(7);
  // Three bytes are left, so asking for four gives the end of file instead of a short answer, and
  // asking for three gives them all.
  EXPECT_EQ(fetch(4).first, boost::asio::error::eof);
  EXPECT_EQ(fetch(3).second, 3u);
  EXPECT_EQ(response.get_length(), 10u);
}

}  // namespace
}  // namespace torv::master::request_broker
