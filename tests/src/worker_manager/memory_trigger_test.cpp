/*
 * Feeds memory readings to a trigger under a clock that the tests move by hand, and collects what
 * its handler reports. A reading over the limit begins a count, a later one fires if the count has
 * outlasted the duration, and a fired, restarted or cancelled trigger reports once for each start.
 */
#include "src/worker_manager/memory_trigger.hpp"

#include <gmock/gmock.h>

#include "tests/support/manual_clock.hpp"

namespace torv::master::worker_manager {
namespace {

using boost::posix_time::seconds;

struct MemoryLimit : testing::Test {
  boost::asio::io_context io;
  test::manual_clock& clock = test::manual_clock::install(io);
  std::vector<std::string> reports;
  const service::trigger_handler record = [this](const auto& ec, const std::string& reason) {
    reports.push_back(ec ? ec.message() : reason);
  };
};

TEST_F(MemoryLimit, FiresOnceWhenMemoryHasStayedOverTheLimitForTooLong) {
  constexpr int never = -1;
  const struct {
    const char* what;
    boost::optional<std::uint64_t> limit;
    boost::optional<util::duration> duration;
    std::vector<std::uint64_t> readings;  // 30 seconds apart
    int fires_at;
  } cases[] = {
      {"no limit", {}, {}, {999, 999}, never},
      {"at the limit", 100, {}, {100, 100}, never},
      {"no duration", 100, {}, {50, 101, 101}, 1},
      {"longer than the duration", 100, seconds(60), {101, 101, 101, 101, 101}, 3},
      {"a dip starts the count again", 100, seconds(50), {101, 101, 100, 101, 101, 101}, 5},
  };
  // With readings at 0, 30, 60 and 90 seconds, a duration of 60 fires at index 3: exactly 60 is
  // not yet too long. In the last case the dip at index 2 moves the count's begin to index 3, and
  // index 5 is 60 seconds later, over the 50 allowed.
  for (const auto& c : cases) {
    MemoryTrigger trigger(io, c.limit, c.duration);
    trigger.update_memory_usage(999);  // not armed: no count begins
    // Had the reading above begun a count, these 600 seconds would make index 0 fire in the last
    // two cases.
    clock.advance(seconds(600));
    reports.clear();
    trigger.start(record);
    for (int i = 0; i < std::ssize(c.readings); ++i) {
      trigger.update_memory_usage(c.readings[i]);
      EXPECT_EQ(reports.size(), c.fires_at != never && i >= c.fires_at) << c.what << ", " << i;
      clock.advance(seconds(30));
    }
  }
  EXPECT_THAT(reports, testing::ElementsAre(
                           "The worker process' memory usage (currently 101 bytes) has remained "
                           "over threshold of 100 for a duration of 00:01:00 (maximum duration is "
                           "configured to 00:00:50)"));
}

TEST_F(MemoryLimit, ANewStartCancelsTheOldAndCountsAfresh) {
  MemoryTrigger trigger(io, 100, util::duration(seconds(10)));
  trigger.start(record);
  trigger.update_memory_usage(101);
  clock.advance(seconds(11));
  // Cancels the first start, which gives the first report. The 11 seconds belong to the old count,
  // so the next reading begins at zero and does not fire.
  trigger.start(record);
  trigger.update_memory_usage(101);
  trigger.cancel();
  // Nothing is armed any more, so this adds no third report.
  trigger.cancel();
  EXPECT_THAT(reports, testing::ElementsAre("Operation canceled", "Operation canceled"));
}

}  // namespace
}  // namespace torv::master::worker_manager
