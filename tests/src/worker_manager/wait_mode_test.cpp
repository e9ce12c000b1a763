/*
 * Runs a scheduler service in wait mode with two hand-played workers and three lease requests, to
 * show that a stop fails the request still waiting but lets granted leases finish.
 */
#include <sstream>

#include <gmock/gmock.h>

#include "foundation/util/filesystem.hpp"
#include "src/common/error_code.hpp"
#include "src/worker_manager/scheduler_factory.hpp"
#include "tests/src/worker_manager/leasing.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/running_service.hpp"
#include "tests/worker_protocol/worker_peer.hpp"

namespace torv::master::worker_manager {
namespace {

TEST(WaitMode, WhoeverConnectsServesAndTheStopFailsThoseWhoWait) {
  const util::filesystem::temporary_directory root;
  test::io_threads threads;
  std::ostringstream out;
  boost::mutex out_mutex;
  ServerEnvironment environment{
      .out = &out, .out_mutex = &out_mutex, .profile_state = make_profile_state()};
  const auto service = make_scheduler_service(
      {.socket_root = root.path().text(), .wait_mode = true}, environment, {}, threads.context);
  test::running_service running(service);

  const std::string announcement = "Listening for connection on endpoint ";
  ASSERT_THAT(out.str(), testing::StartsWith(announcement + root.path().native()));
  std::string endpoint = out.str().substr(announcement.size());
  // The substring runs to the end of the output, so the character that closes the announcement
  // must go before the rest can serve as an endpoint.
  endpoint.pop_back();

  const auto pool = service->get_scheduler();
  test::lease_request first(*pool), second(*pool), third(*pool);
  test::worker_peer older, newer;
  older.connect(endpoint);
  newer.connect(endpoint);
  // Both grants must be in before the stop, which could otherwise fail these requests too.
  EXPECT_FALSE(first.answer.get() || second.answer.get());

  running.request_stop();
  EXPECT_EQ(third.answer.get(), error_code::shutting_down());
  // Leases end in reverse order, showing that each worker's connection closes with its own lease:
  // the second request held the newer worker.
  second.end();
  EXPECT_TRUE(newer.at_end());
  EXPECT_FALSE(running.stopped.ready());
  first.end();
  EXPECT_TRUE(older.at_end());
  EXPECT_FALSE(running.stopped.get());
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

}  // namespace
}  // namespace torv::master::worker_manager
