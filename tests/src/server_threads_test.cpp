/*
 * Checks that an exception from one handler neither ends the service's run nor keeps the next
 * handler from running.
 */
#include "src/server_threads.hpp"

#include <boost/asio/post.hpp>
#include <gmock/gmock.h>

#include "tests/support/log_capture.hpp"

namespace torv::master {
namespace {

using namespace testing;

TEST(ServerThreads, AHandlerThatThrowsIsLoggedAndTheNextStillRuns) {
  const test::log_capture log;
  boost::asio::io_context io;
  bool ran = false;
  boost::asio::post(io, [] { throw std::logic_error("out of a handler"); });
  boost::asio::post(io, [&] { ran = true; });
  // Runs on the test's own thread and returns once both handlers are done, as no other work holds
  // the service. The log then shows start, exception and graceful exit in order.
  run_named_io_service(io, {}, "request");

  EXPECT_TRUE(ran);
  EXPECT_THAT(log.lines(),
              ElementsAre(StartsWith("[0] request thread running (id = "),
                          AllOf(StartsWith("[4] request thread exited with uncaught exception"),
                                HasSubstr("out of a handler")),
                          StartsWith("[0] request thread exited gracefully (id = ")));
}

}  // namespace
}  // namespace torv::master
