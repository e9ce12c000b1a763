#include <boost/asio/post.hpp>

#include "src/common/error_code.hpp"
#include "src/scheduler/queue_scheduler.hpp"
#include "src/worker_manager/monitored_worker.hpp"
#include "tests/src/worker_manager/leasing.hpp"
#include "tests/src/worker_manager/process_fixture.hpp"
#include "tests/support/running_service.hpp"

namespace torv::master::worker_manager {
namespace {

using boost::posix_time::milliseconds;
using boost::posix_time::seconds;
using code = boost::system::error_code;
using test::lease_request;
using testing::ElementsAre;
using worker_protocol::Shutdown;

class Monitor : public ProcessFixture {
 protected:
  void TearDown() override {
    monitor.reset();
    pool.reset();
    ProcessFixture::TearDown();
  }

  void launch() { monitor.emplace(make_worker_monitor(threads.context, factory, pool, {}, {})); }

  void start(std::uint64_t token = 1) {
    launch();
    worker(token).introduce();
    ASSERT_FALSE(monitor->started.get());
  }

  /// Starts a call and returns its outcome, once `answer` has played the worker's part.
  code call(std::uint64_t token, const boost::function<void(test::worker_peer&)>& answer) {
    const lease_request lease(*pool);
    const test::outcome<code, std::uint64_t> started;
    const test::outcome<code, std::uint64_t, std::uint64_t> result;
    lease->start_work(worker_protocol::StartWorkRequest(0, "f", {}, 0), started);
    lease->get_result(std::get<1>(started.get()), result);
    worker(token).peer.expect<worker_protocol::StartWorkRequest>();
    answer(worker(token).peer);
    return std::get<0>(result.get());
  }

  /// The worker that the pool leases, once it no longer refuses requests for a failed start.
  std::uint64_t serving() {
    std::optional<lease_request> lease;
    EXPECT_TRUE(test::eventually([&] { return !lease.emplace(*pool).answer.get(); }));
    return (*lease)->get_cached_token().value();
  }

  /// Waits until the pool has done what it was asked so far. It holds a copy of each lease that it
  /// grants until the handler returns; where that copy is the last, the lease ends right there,
  /// ahead of what waits in the pool's queue.
  void settle_pool() const {
    const test::outcome<> settled;
    pool->strand().post(settled);
    settled.get();
  }

  void obey_shutdown(std::uint64_t token) {
    worker(token).peer.expect<Shutdown>();
    worker(token).exit();
  }

  void stop(std::uint64_t token) {
    monitor->request_stop();
    obey_shutdown(token);
    EXPECT_FALSE(monitor->stopped.get());
  }

  /// Lets the wait after the `nth` failed start run out. No start is under way then, so no
  /// deadline of one can be taken for it.
  util::duration retry_after(std::size_t nth) {
    await("Next attempt to replace worker", nth);
    EXPECT_TRUE(test::eventually([&] { return !clock.pending().empty(); }));
    EXPECT_EQ(clock.pending().size(), 1u) << "a start is under way";
    return let_timer_expire();
  }

  /// Lets the one wait that is or will be pending run out.
  util::duration let_timer_expire() {
    EXPECT_TRUE(test::eventually([&] { return !clock.pending().empty(); }));
    const util::duration left = clock.pending().at(0);
    clock.advance(left);
    return left;
  }

  boost::intrusive_ptr<scheduler::QueueScheduler> pool =
      scheduler::make_queue_scheduler(threads.io, make_profile_state());
  std::optional<test::running_service> monitor;
};

TEST_F(Monitor, FailsToStartWithItsFirstWorker) {
  launch();
  worker(1).exit();
  EXPECT_EQ(monitor->started.get(), error_code::process_exited_unexpectedly());
  await("[4] worker failed to start: process exited unexpectedly (code = 1)");
}

TEST_F(Monitor, ReplacesAWorkerAfterItsLeaseHoweverManyAttemptsItTakes) {
  start();
  lease_request busy(*pool);
  busy.answer.get();
  worker(1).exit();
  await("[2] Worker 1 exited unexpectedly with code 143");
  EXPECT_FALSE(log.contains("Restarting worker 1"));

  // Each failed start waits longer for the next, and meanwhile the pool refuses requests.
  launches_to_fail = 2;
  busy.end();
  EXPECT_EQ(retry_after(1), milliseconds(100));
  EXPECT_EQ(lease_request(*pool).answer.get(), error_code::worker_pool_unavailable());
  EXPECT_EQ(retry_after(2), milliseconds(200));
  worker(4).exit();
  EXPECT_EQ(retry_after(3), milliseconds(400));
  worker(5).introduce();
  EXPECT_EQ(serving(), 5u);
  EXPECT_EQ(log.count("[4] Restart failed, code="), 3u);
  await("[2] Worker 5 started (replacing worker 1)");

  // The next replacement starts afresh. Its first start fails, which is set before the exit that
  // begins it, as that start may come at once.
  launches_to_fail = 1;
  worker(5).exit();
  EXPECT_EQ(retry_after(4), milliseconds(100));
  worker(7).introduce();
  stop(7);
}

TEST_F(Monitor, KillsAndReplacesAWorkerWhoseConnectionFailsButNotOneThatReportsAnError) {
  start();
  call(1, [](auto& peer) { peer.send_error(worker_protocol::error_code::work_type_error()); });
  call(1, [](auto& peer) { peer.send("not a reply"); });
  lease_request waiting(*pool);
  EXPECT_EQ(worker(1).process->exit_status(), 128u + SIGKILL);
  worker(1).exit();
  worker(2).introduce();
  EXPECT_EQ(waiting->get_cached_token().value(), 2u);
  waiting.end();

  // A connection that ends is no sign of a worker out of step, though it is killed all the same.
  call(2, [](auto& peer) { peer.close(); });
  EXPECT_EQ(worker(2).process->exit_status(), 128u + SIGKILL);
  worker(2).exit();
  worker(3).introduce();

  // Bytes behind a result.
  call(3, [](auto& peer) { peer.send_result("beyond", 0); });
  EXPECT_EQ(worker(3).process->exit_status(), 128u + SIGKILL);
  worker(3).exit();
  worker(4).introduce();
  stop(4);

  // Each said once, before the kill.
  const auto lines = log.lines();
  const auto place = [&](std::string_view record) {
    return std::ranges::find_if(lines, [&](const auto& line) { return line.starts_with(record); }) -
           lines.begin();
  };
  EXPECT_LT(place("[4] Worker 1 sent a reply that can't be read; killing and replacing it"),
            place("[2] Worker 1 exited unexpectedly with code 137"))
      << testing::PrintToString(lines);
  EXPECT_LT(place("[4] Worker 3 sent bytes that answer no request; killing and replacing it"),
            place("[2] Worker 3 exited unexpectedly with code 137"))
      << testing::PrintToString(lines);
  EXPECT_EQ(log.count(" sent a reply that can't be read"), 1u);
  EXPECT_EQ(log.count(" sent bytes that answer no request"), 1u);
}

TEST_F(Monitor, AStopWaitsForTheLease) {
  start();
  lease_request busy(*pool);
  busy.answer.get();
  monitor->request_stop();
  await("[2] Waiting for worker 1 to finish pending activity");
  EXPECT_FALSE(log.contains("graceful shutdown"));
  busy.end();
  stop(1);
  await("[2] Worker 1 exited with code 143");
  await("[2] Worker 1 successfully stopped.");
}

TEST_F(Monitor, AWorkerThatExitsDuringItsLeaseIsNotReplacedAfterAStop) {
  for (const std::uint64_t token : {1, 2}) {
    const std::string name = "orker " + std::to_string(token);
    start(token);
    lease_request busy(*pool);
    busy.answer.get();
    if (token == 1) {
      monitor->request_stop();
      await("Waiting for w" + name);
    }
    worker(token).exit();
    await(name + " exited unexpectedly");
    if (token == 2) {
      monitor->request_stop();
      await(name + ": stop requested");
    }
    EXPECT_FALSE(monitor->stopped.ready());
    busy.end();
    EXPECT_FALSE(monitor->stopped.get());
  }
  EXPECT_FALSE(log.contains("Restarting") || log.contains("graceful shutdown"));
}

TEST_F(Monitor, AStopWaitsForAReplacementThatIsStartingButNoLongerThanItsDeadline) {
  for (const std::uint64_t token : {1, 3, 5}) {
    start(token);
    worker(token).exit();
    puppet& replacement = worker(token + 1);
    monitor->request_stop();
    await("stop requested while starting replacement for worker " + std::to_string(token));
    EXPECT_FALSE(monitor->stopped.ready());
    if (token == 1) replacement.introduce().peer.expect<Shutdown>();
    if (token == 5) {
      EXPECT_EQ(let_timer_expire(), seconds(20));  // it never connects
    } else {
      replacement.exit();
    }
    EXPECT_FALSE(monitor->stopped.get());
  }
  EXPECT_EQ(worker(6).process->exit_status(), 128u + SIGKILL);
  await("[2] Worker 2 (replaces 1) started after stop requested; shutting down...");
  await("[0] Failed to start a worker to replace worker 3 after stop was requested; what luck!");
}

TEST_F(Monitor, AStartThatAStopOvertakesLeavesThePoolToRefuseCallsOnceTheNextStartFails) {
  for (const bool while_replacing : {false, true}) {
    SCOPED_TRACE(while_replacing ? "stopped while replacing" : "stopped while running");
    pool = scheduler::make_queue_scheduler(threads.io, make_profile_state());
    const std::uint64_t token = while_replacing ? 3 : 1;
    start(token);
    if (while_replacing) {
      worker(token).exit();
      puppet& replacement = worker(token + 1);
      monitor->request_stop();
      await("stop requested while starting replacement for worker " + std::to_string(token));
      replacement.exit();
      EXPECT_FALSE(monitor->stopped.get());
    } else {
      stop(token);
    }

    // The monitor that takes its place can't start a worker.
    launches_to_fail = 1;
    launch();
    EXPECT_EQ(monitor->started.get(), error_code::process_creation_error());
    EXPECT_EQ(lease_request(*pool).answer.get(), error_code::worker_pool_unavailable());
  }
}

/// What ends the shutdown request, the process or the kill timer, and the record that it causes.
enum class step { sent, send_fails, exit, timeout };
const std::string killed = "[2] Worker 1 exited with code 137";
using script = std::vector<std::pair<step, std::string>>;

class Stopping : public Monitor, public testing::WithParamInterface<script> {};

TEST_P(Stopping, EndsOnlyWhenNothingIsOutstanding) {
  start();
  // The shutdown request is held up by a result whose last byte the worker still owes.
  call(1, [](auto& peer) { peer.send_result("", 1); });
  monitor->request_stop();
  ASSERT_TRUE(test::eventually([&] { return !clock.pending().empty(); }));

  for (const auto& [next, record] : GetParam()) {
    EXPECT_FALSE(monitor->stopped.ready());
    if (next == step::sent) worker(1).peer.send("!");
    if (next == step::send_fails) worker(1).peer.close();
    if (next == step::exit) worker(1).exit();
    if (next == step::timeout) {
      EXPECT_EQ(let_timer_expire(), seconds(20));
    }
    await(record);
    // The record of a kill comes just before it, and the exit is seen at once after it.
    if (record.find("killing") != std::string::npos) await(killed);
  }
  EXPECT_FALSE(monitor->stopped.get());
  EXPECT_THAT(clock.pending(), testing::IsEmpty());
}

const std::string sent = "successfully sent to worker 1; waiting for process to exit...";
const std::string timeout = "[2] Timeout waiting for shutdown; killing worker 1";
const std::string exited = "[2] Worker 1 exited with code 143";
const std::string stopped = "[2] Worker 1 successfully stopped.";

INSTANTIATE_TEST_SUITE_P(
    Monitor, Stopping,
    testing::Values(script{{step::sent, sent}, {step::exit, exited}},
                    script{{step::sent, sent}, {step::timeout, timeout}},
                    script{{step::send_fails, "; killing the worker process now"}},
                    script{{step::exit, "Worker 1 kill timer completed"},
                           {step::send_fails, stopped}},
                    script{{step::timeout, timeout}, {step::send_fails, stopped}}));

TEST_F(Monitor, AWorkerThatHasGrownOldGivesWayWithoutFailingACall) {
  settings.worker_restart_interval(seconds(60));
  monitor.emplace(make_monitored_worker(RestartPolicy(settings), threads.context, factory, pool));
  worker(1).introduce();
  ASSERT_FALSE(monitor->started.get());
  lease_request busy(*pool), waiting(*pool);
  busy.answer.get();
  settle_pool();
  EXPECT_GT(let_timer_expire(), seconds(60));
  await("Waiting for worker 1 to finish");
  busy.end();
  obey_shutdown(1);
  worker(2).introduce();
  EXPECT_EQ(waiting->get_cached_token().value(), 2u);
  waiting.end();
  stop(2);
}

TEST_F(Monitor, AWorkerThatHasGrownLargeGivesWay) {
  settings.worker_restart_memory_limit(1);
  std::atomic<std::uint64_t> reading = 0;
  monitor.emplace(make_monitored_worker(RestartPolicy(settings), threads.context, factory, pool,
                                        memory_callback_type([&](auto size) { reading = size; })));
  worker(1).introduce();
  monitor->started.get();
  EXPECT_EQ(reading, 0u);
  EXPECT_EQ(let_timer_expire(), seconds(22));
  obey_shutdown(1);
  await("memory usage (currently " + std::to_string(reading) + " bytes)");
  worker(2).introduce();
  EXPECT_EQ(serving(), 2u);

  // A reading that fails is logged, and the next is due all the same. The worker is killed while
  // it serves, so that it is still the one to read until its lease has ended.
  lease_request busy(*pool);
  busy.answer.get();
  worker(2).process->kill();
  await("[2] Worker 2 exited unexpectedly with code 137");
  ASSERT_TRUE(test::eventually([&] { return clock.pending().size() == 2; }));
  let_timer_expire();
  await("[4] memory update failed for worker 2: ");
  EXPECT_THAT(clock.pending(), ElementsAre(seconds(22), testing::_));
  busy.end();
  worker(3).introduce();
  EXPECT_EQ(serving(), 3u);
  stop(3);
}

}  // namespace
}  // namespace torv::master::worker_manager
