/*
 * Tests how a pool of workers sizes itself, and the schedulers that wrap or combine pools. In the
 * `Manager` tests a request passes through the notifying scheduler, the manager hears of it and
 * creates resources, and the test finishes their starts by hand, which registers workers numbered
 * by the resource's index. Time moves only through the manual clock, so the steps of a test take
 * effect in a fixed order. The last test uses real threads instead and synchronises through
 * outcomes.
 */
#include <gmock/gmock.h>

#include "src/common/error_code.hpp"
#include "src/scheduler/multi_pool_manager.hpp"
#include "tests/src/scheduler/pool_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/running_service.hpp"
#include "tests/support/wait.hpp"

namespace torv::master::scheduler {
namespace {

using boost::posix_time::milliseconds;
using testing::ElementsAre;
using testing::IsEmpty;

const PoolParameters parameters{.num_workers = 4u,
                                .memory_trigger = 1000u,
                                .memory_target = 700u,
                                .queue_time_trigger = milliseconds(250),
                                .queue_time_target = milliseconds(100)};

// In a shortage the number to start is the second value plus the third minus the first, at most 4
// minus the first: {1, 2, 1} gives 2, while {2, 9, 2} gives 9, cut to 2. Without a worker one
// starts at once and the rest from 100 ms on; otherwise nothing starts before 250 ms.
TEST(GrowthPolicy, StartsWhatTheWaitingRequestsNeed) {
  const struct {
    const char* what;
    pool_load load;
    std::uint32_t to_start;
    bool timer;
  } cases[] = {
      {"no demand", {0, 0, 0, milliseconds(999)}, 0, false},
      {"the first request", {0, 1, 0, milliseconds(0)}, 1, true},
      {"a first burst", {0, 3, 0, milliseconds(99)}, 1, true},
      {"no worker, and past the target", {0, 3, 0, milliseconds(100)}, 3, true},
      {"a worker is idle or starting", {2, 1, 1, milliseconds(999)}, 0, false},
      {"not yet", {1, 2, 1, milliseconds(249)}, 0, true},
      {"now", {1, 2, 1, milliseconds(250)}, 2, false},
      {"up to the most", {2, 9, 2, milliseconds(250)}, 2, false},
      {"at the most", {4, 9, 4, milliseconds(999)}, 0, false},
      {"a stopped worker is still busy", {1, 1, 2, milliseconds(250)}, 2, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workers_to_start(c.load, parameters), c.to_start) << c.what;
    EXPECT_EQ(awaits_trigger(c.load, parameters), c.timer) << c.what;
  }
}

TEST(GrowthPolicy, WaitsLongerAfterEachFailedStartUpToTenSeconds) {
  for (const auto& [failures, delay] :
       {std::pair{1, 100}, {2, 200}, {7, 6400}, {8, 10000}, {99, 10000}}) {
    // The delay is 100 ms, doubled for each failure after the first. The eighth would give 12,800
    // and is cut to 10,000, and 99 failures must not overflow.
    EXPECT_EQ(retry_delay(failures), milliseconds(delay)) << failures;
  }
}

/// A resource whose start and stop end when the test says so. Like a worker, it tells its pool of
/// its start, which its worker's registration takes over.
struct manual_resource : service::basic_startable<manual_resource> {
  manual_resource(registry_ptr pool, MultiPoolManager::memory_callback_type report_memory)
      : basic_startable("resource"),
        pool(std::move(pool)),
        report_memory(std::move(report_memory)) {}

  void do_start(const service::on_started_type& handler) override {
    start = pool->begin_start();
    on_started = handler;
  }
  // A failure is marked on the start before it is let go. Where a worker was registered, its
  // registration has already taken the start over. Taking `on_started` lets the fixture's
  // destructor see which starts are still open.
  void finish_start(const boost::system::error_code& ec = {}) {
    if (ec) start.fail();
    start = {};
    handle_start_result(util::take(on_started), ec, [this] { stop_requested = true; });
  }
  using basic_startable::signal_stopped;

  const registry_ptr pool;
  const MultiPoolManager::memory_callback_type report_memory;
  StartUnderWay start;
  service::on_started_type on_started;
  bool stop_requested = false;
};

class Manager : public PoolFixture {
 protected:
  Manager() {
    front = new NotifyingScheduler(pool, manager->notifier(MultiPoolManager::ResourceCategory(7)));
    settle();
  }

  // The manager stops only after its resources have, so open starts are finished first and then
  // each resource is stopped. No timer may be left at the end.
  ~Manager() override {
    running.request_stop();
    pool->shut_down([] {});
    settle();
    for (const auto& resource : resources) {
      if (resource->on_started) resource->finish_start();
      resource->signal_stopped({});
    }
    settle();
    EXPECT_TRUE(running.stopped.ready());
    EXPECT_THAT(clock.pending(), IsEmpty());
  }

  boost::intrusive_ptr<MultiPoolManager> make_manager(const PoolParameters& sizing) {
    return new MultiPoolManager(context, sizing, [this](const auto&, const auto& on_memory) {
      return resources.emplace_back(new manual_resource(pool, on_memory));
    });
  }

  // Registers the worker before the start is reported as finished, so the pool already has it when
  // the manager reacts.
  void finish_start(std::size_t index, const boost::system::error_code& ec = {}) {
    if (!ec) register_worker(index);
    resources.at(index)->finish_start(ec);
    settle();
  }

  void register_worker(std::size_t index) {
    add(index, detail::no_health_check, std::move(resources.at(index)->start));
  }

  void advance(int ms) {
    clock.advance(milliseconds(ms));
    settle();
  }

  /// Three requests for which three resources are starting.
  std::array<request*, 3> start_three() {
    const std::array asked{&ask(), &ask(), &ask()};
    advance(250);
    EXPECT_EQ(resources.size(), 3u);
    return asked;
  }

  const test::log_capture log;
  test::manual_clock& clock = test::manual_clock::install(io);
  service::io_service_context context{io, {}, "test"};
  std::vector<boost::intrusive_ptr<manual_resource>> resources;
  boost::intrusive_ptr<MultiPoolManager> manager = make_manager(parameters);
  test::running_service running{manager};
};

TEST_F(Manager, GrowsAtOnceForTheFirstRequestAndThenOnlyForOnesThatHaveWaited) {
  EXPECT_THAT(resources, IsEmpty());
  request& first = ask();
  finish_start(0);
  EXPECT_EQ(first.state, "0");

  request& brief = ask();
  advance(249);
  // Gives the worker to `brief` 1 ms before its wait would have started another, which also ends
  // the timer.
  end(first);
  EXPECT_EQ(brief.state, "0");
  EXPECT_THAT(clock.pending(), IsEmpty());

  ask();
  advance(100);
  ask();
  // The trigger counts from the oldest waiting request: 100 of its 250 ms have passed, and the
  // newer one does not restart it. When it comes, both get a resource.
  EXPECT_THAT(clock.pending(), ElementsAre(milliseconds(150)));
  EXPECT_EQ(resources.size(), 1u);
  advance(150);
  EXPECT_EQ(resources.size(), 3u);
  EXPECT_EQ(log.count("[2] starting resource, category = 7"), 3u);
}

TEST_F(Manager, ACallWaitsForARetryUnderWayAndFailsAtOnceBetweenRetries) {
  const std::string unavailable = error_code::worker_pool_unavailable().message();
  request& first = ask();
  finish_start(0, error_code::process_creation_error());
  EXPECT_EQ(first.state, unavailable);
  EXPECT_TRUE(log.contains(
      "[4] Resource could not be started: process creation error, code=2, category=7"));

  // The next start waits a tenth of a second, the one after that twice as long, and either only
  // for a call, which then waits for it.
  EXPECT_EQ(ask().state, unavailable);
  advance(100);
  EXPECT_EQ(resources.size(), 1u);
  request& during_retry = ask();
  EXPECT_EQ(resources.size(), 2u);
  EXPECT_EQ(during_retry.state, "waiting");
  finish_start(1, error_code::process_creation_error());
  EXPECT_EQ(during_retry.state, unavailable);

  advance(199);
  EXPECT_EQ(ask().state, unavailable);
  EXPECT_EQ(resources.size(), 2u);
  advance(1);
  request& patient = ask();
  finish_start(2);
  EXPECT_EQ(patient.state, "2");
  // The one worker is busy, but after the success a call waits again instead of failing at once.
  EXPECT_EQ(ask().state, "waiting");
}

TEST_F(Manager, AFailedStartLeavesTheRequestsToTheStartsStillUnderWay) {
  const auto asked = start_three();
  finish_start(0, error_code::process_exited_unexpectedly());
  finish_start(2, error_code::process_exited_unexpectedly());
  // One start is still open, so two failures do not yet fail the requests that wait.
  for (const request* each : asked) EXPECT_EQ(each->state, "waiting");
  finish_start(1);
  EXPECT_EQ(asked[0]->state, "1");
}

TEST_F(Manager, StartsThatOverlapAndAllFailDoNotLeaveRequestsWaiting) {
  const auto asked = start_three();
  for (const std::size_t index : {0, 1, 2}) {
    finish_start(index, error_code::process_exited_unexpectedly());
  }
  for (const request* each : asked) {
    EXPECT_EQ(each->state, error_code::worker_pool_unavailable().message());
  }
}

/// A success and a failure reach the manager together while it backs off after an earlier
/// failure. The success ends that back-off and grows the pool; the failure begins the next, which
/// the end of the first wait, cancelled or run out already (the parameter, in ms), can't cut short.
class BackOff : public Manager, public testing::WithParamInterface<int> {};

TEST_P(BackOff, AFailureRightAfterASuccessWaitsItsOwnTime) {
  start_three();
  finish_start(0, error_code::process_creation_error());
  // Nothing settles between these steps, so the success of 1 and the failure of 2 are both pending
  // when the manager next runs.
  register_worker(1);
  resources[1]->finish_start();
  resources[2]->finish_start(error_code::process_creation_error());
  clock.advance(milliseconds(GetParam()));
  settle();
  // The fourth resource comes from the success, which ended the first wait; a fifth must wait the
  // failure's full 100 ms. With the parameter 100 the first timer has run out as well, and its
  // handler must not start the fifth early.
  EXPECT_EQ(resources.size(), 4u);
  EXPECT_THAT(clock.pending(), ElementsAre(milliseconds(100)));
  advance(99);
  EXPECT_EQ(resources.size(), 4u);
  advance(1);
  EXPECT_EQ(resources.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Manager, BackOff, testing::Values(0, 100));

TEST_F(Manager, StopsTheOldestUntilMemoryIsAtItsTarget) {
  start_three();
  for (const std::size_t index : {1, 0, 2}) finish_start(index);
  const auto report = [&](std::size_t index, std::uint64_t bytes) {
    resources[index]->report_memory(bytes);
    settle();
    std::string stopped;
    for (const auto& resource : resources) stopped += resource->stop_requested ? 'x' : '.';
    return stopped;
  };
  report(0, 300);
  report(1, 300);
  // 300 + 300 + 400 is exactly the trigger of 1000 and stops nothing. With 500 the total is 1100:
  // stopping one leaves 800, still above the target of 700, so a second goes and 500 remain.
  EXPECT_EQ(report(2, 400), "...");
  EXPECT_EQ(report(2, 500), "xx.");
  // A report from a resource that was told to stop no longer counts, which is why the last total
  // below is 200.
  EXPECT_EQ(report(0, 9000), "xx.");
  EXPECT_EQ(report(2, 200), "xx.");
  EXPECT_TRUE(log.contains("memory usage updated, new total is 1100 (+100)"));
  EXPECT_TRUE(log.contains("memory usage updated, new total is 200 (-300)"));
}

TEST_F(Manager, TheStopWaitsForStartsInFlight) {
  start_three();
  finish_start(0);
  running.request_stop();
  resources[0]->signal_stopped(error_code::internal_error());
  // A start that finishes after the stop was requested is still accepted, and its resource is told
  // to stop at once.
  finish_start(1);
  EXPECT_TRUE(resources[1]->stop_requested);
  resources[1]->signal_stopped({});
  settle();
  EXPECT_FALSE(running.stopped.ready());
  finish_start(2, error_code::process_creation_error());
  // The error of the resource that stopped first is kept; the failed start neither replaces it nor
  // leads to a retry.
  EXPECT_EQ(running.stopped.get(), error_code::internal_error());
  EXPECT_EQ(resources.size(), 3u);
}

TEST_F(Manager, RefusesATargetAboveItsTrigger) {
  const auto fails_with = [](const char* start) {
    return testing::ThrowsMessage<std::logic_error>(testing::StartsWith(start));
  };
  PoolParameters wrong = parameters;
  wrong.memory_target(1001);
  EXPECT_THAT([&] { make_manager(wrong); }, fails_with("worker-memory-target must"));
  // The memory target is still wrong here, so this also shows that the queue time is checked
  // first.
  wrong.queue_time_target(milliseconds(251));
  EXPECT_THAT([&] { make_manager(wrong); }, fails_with("queue-time-target must"));
}

using Composite = PoolFixture;

TEST_F(Composite, TheLimitHoldsAnswersBackButNotErrors) {
  front = new ConcurrentLimitScheduler(pool, 2);
  // The pool lends the worker added or returned last, so the first two requests get 1 and 2. The
  // third is answered with 3 behind the limit and receives that on `end(second)`, not the returned
  // 2. Returning 1 and then 3 makes 3 the next to go, and then 1.
  for (const int token : {4, 3, 2, 1}) add(token);
  request &first = ask(), &second = ask(), &third = ask();
  EXPECT_EQ(ask(serial_type()).state, "serial not found");
  EXPECT_EQ(third.state, "waiting");
  end(second);
  EXPECT_EQ(third.state, "3");
  end(first);
  end(third);
  for (const char* expected : {"3", "1", "waiting"}) EXPECT_EQ(ask().state, expected);
  pool->shut_down([] {});
}

TEST_F(Composite, ALongQueueBehindTheLimitDoesNotGrowTheStack) {
  front = new ConcurrentLimitScheduler(pool, 1);
  add(1);
  add(2);
  expect_flat_stack_behind(ask());
}

TEST_F(Composite, TheObserverHearsOfTheEndOfALeaseWhoseHandlerThrew) {
  int ended = 0;
  front = new NotifyingScheduler(pool, {[] {}, [] {}, [&] { ++ended; }});
  add(1);
  front->allocate({},
                  [](const auto&, const Lease&) { throw std::runtime_error("from a handler"); });
  settle();
  EXPECT_THAT(take_exceptions(), ElementsAre("from a handler"));
  // The lease given to the throwing handler must end, or its worker would stay taken and `next`
  // would wait.
  EXPECT_EQ(ended, 1);
  request& next = ask();
  EXPECT_EQ(next.state, "1");
  end(next);  // while the count lives
}

TEST_F(Composite, ASerialFindsItsOwnPool) {
  const auto other = make_queue_scheduler(io, profile);
  SchedulerMapClassifier classifier;
  classifier.add(vtx_install::VTXInstallationIdentifier(1), other->originator_id(), other);
  classifier.add(vtx_install::VTXInstallationIdentifier(2), pool->originator_id(), pool);
  front = new MultiScheduler(classifier);
  EXPECT_EQ(ask(add(5)->serial()).state, "5");
  EXPECT_EQ(ask(Originator().next()).state, "serial not found");
}

/// A lease that a test waits for and ends, on its own thread.
struct held_lease {
  allocate_handler_type handler() {
    // Stores the lease before signalling, so a thread that has waited for `served` may read it.
    // The handler points to this object, which must outlive it.
    return [this](const boost::system::error_code& ec, const Lease& answer) {
      EXPECT_FALSE(ec.failed()) << ec.message();
      lease = answer;
      served();
    };
  }

  Lease lease;
  test::outcome<> served;
};

TEST(ConcurrentLimit, AHandlerThatThrowsAtTheEndOfALeaseReachesTheThreadsAndTheRestAreServed) {
  test::io_threads threads(2);
  const auto pool = make_queue_scheduler(threads.io, make_profile_state());
  for (const std::uint64_t token : {1, 2, 3}) {
    pool->add_resource(new worker_manager::LocalTestAsyncWorker(threads.io, token),
                       detail::no_health_check);
  }
  const scheduler_ptr limited = new ConcurrentLimitScheduler(pool, 1);
  held_lease first, behind, later;
  limited->allocate({}, first.handler());
  limited->allocate(
      {}, [](const auto&, const Lease&) { throw std::runtime_error("from a parked handler"); });
  limited->allocate({}, behind.handler());
  test::outcome<> answered;  // by the pool; the limit holds back all but the first
  // Runs on the pool's strand behind the three requests, so once it is through, `behind` waits for
  // nothing but the limit.
  pool->strand().post(answered);
  answered.get();
  first.served.get();
  EXPECT_FALSE(behind.served.ready());

  // The parked handler runs in the lease's destructor, here; the end of its own lease serves on.
  first.lease = {};
  // An exception leaving the destructor would end the process, so it goes to the io threads
  // instead. The parked handler's own lease ends as it throws, which serves `behind` before the
  // assignment returns.
  EXPECT_TRUE(behind.served.ready());
  EXPECT_THAT(threads.take_exceptions(1), ElementsAre("from a parked handler"));

  behind.lease = {};
  limited->allocate({}, later.handler());
  later.served.get();
  later.lease = {};
}

}  // namespace
}  // namespace torv::master::scheduler
