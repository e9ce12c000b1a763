/*
 * Tests how records are formatted, filtered, given attributes and passed to sinks. Apart from the
 * first test, which calls `format` directly, records go through `TORV_LOG` and are read back from
 * a `log_capture` as the severity in brackets, the message and the attributes.
 */
#include <thread>

#include <boost/make_shared.hpp>
#include <gmock/gmock.h>

#include "foundation/logging/core.hpp"
#include "foundation/zu/iopipe.hpp"
#include "tests/support/log_capture.hpp"

namespace torv::logging {
namespace {

TEST(Logging, ARecordIsOneLineInEitherFormat) {
  const entry record{
      std::chrono::system_clock::time_point(std::chrono::microseconds(1'769'850'902'000'456)),
      severity_level::milestone,
      "two\nlines \x1b \"\xff\"",
      {{"worker", "7\r"}, {"severity", "forged"}}};
  // Text escapes control characters but keeps the stray byte 0xff. JSON has to be valid UTF-8, so
  // it puts U+FFFD there, and it drops the attribute `severity`, which would repeat a key of the
  // record itself.
  EXPECT_EQ(format(record, log_format_type::text),
            "2026-01-31T09:15:02.000456Z [2] two\\nlines \\x1b \"\xff\" worker=7\\r "
            "severity=forged\n");
  EXPECT_EQ(format(record, log_format_type::json),
            R"({"time":"2026-01-31T09:15:02.000456Z","severity":2,)"
            R"("message":"two\nlines \u001b \")"
            "\uFFFD"
            R"(\"","worker":"7\r"})"
            "\n");
}

TEST(Logging, ARecordThatNoSinkWantsIsNotEvenComposed) {
  int composed = 0;
  // There is no sink yet, so the right-hand side must not run. Below, milestone (2) is under the
  // filter and warning (3) passes, which makes the only composed value 1.
  TORV_LOG(logger(), failure) << ++composed;

  const test::log_capture log;
  config::instance()->set_filter_severity_level(severity_level::warning);
  TORV_LOG(logger(), milestone) << ++composed;
  TORV_LOG(logger(), warning) << ++composed;
  EXPECT_THAT(log.lines(), testing::ElementsAre("[3] 1"));
}

TEST(Logging, AttributesBelongToOneHandle) {
  const test::log_capture log;
  logger original;
  original.set_attribute("id", -1);
  logger copy = original;
  copy.set_attribute("name", "copy");
  copy.set_attribute("id", 2);
  // Logged after the copy was changed, so attributes shared between the two would show here. A
  // replaced attribute keeps its place: `id` still comes before `name`.
  TORV_LOG(original, progress) << "a";
  TORV_LOG(copy, progress) << "b";
  EXPECT_THAT(log.lines(), testing::ElementsAre("[0] a id=-1", "[0] b id=2 name=copy"));
}

TEST(Logging, SinksThatBreakOrComeAndGoCostTheOthersNothing) {
  const auto closed_pipe = boost::make_shared<zu::process::iopipe>();
  // With no reader left, each write to this sink fails.
  closed_pipe->take_read_end();
  const scoped_stream_activation broken(closed_pipe, log_format_type::json);
  const test::log_capture log;
  {
    std::vector<std::jthread> writers(4);
    for (auto& writer : writers) {
      writer = std::jthread([] {
        for (int i = 0; i < 250; ++i) TORV_LOG(logger(), failure) << "record";
      });
    }
    // Adds and removes a sink 50 times while the writers log. The threads are joined at the end of
    // the block, so all 4 * 250 = 1000 records are in before the count.
    for (int i = 0; i < 50; ++i) test::log_capture().lines();
  }
  EXPECT_EQ(log.count("[4] record"), 1000u);
}

}  // namespace
}  // namespace torv::logging
