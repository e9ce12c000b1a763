/*
 * Drives a queue scheduler through requests, lease ends, health verdicts, removals, starts and a
 * shutdown, and checks who gets which worker or error. The fixture's I/O service has no threads,
 * so posted work runs when a test settles; `ask`, `end`, `judge` and `remove` do that themselves,
 * while a bare `allocate`, `shut_down` or `begin_start` needs a later settle. Exceptions that
 * leave a handler gather in the fixture and must be taken, or its destructor fails the test.
 * Handlers and checks capture locals by reference, so a lease whose end calls them has to end
 * before the test's body does.
 */
#include "src/scheduler/queue_scheduler.hpp"

#include <gmock/gmock.h>

#include "src/common/error_code.hpp"
#include "tests/src/scheduler/pool_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace torv::master::scheduler {
namespace {

// Adds health checks that stay open until the test decides them, and a count of finished removals.
// There is one slot for the open report, so a second slow check would overwrite the first one's.
class Pool : public PoolFixture {
 protected:
  /// A worker whose health checks wait for `judge`.
  auto add_with_slow_check(std::uint64_t token) {
    return add(token, [this](const HealthReport& report) { verdict_ = report; });
  }

  void judge(resource_health health) {
    // Empties the slot before reporting, so that a check which starts while the pool settles can
    // store its own report there.
    const HealthReport report = std::exchange(verdict_, {});
    report(health);
    report(resource_health::failed);  // only the first call counts
    settle();
  }

  void remove(Registration& registration) {
    registration.remove([this] { ++removed; });
    settle();
  }

  // Counts removals whose callback has run, not those asked for: a removal may stay open long
  // after `remove` returns.
  int removed = 0;

 private:
  HealthReport verdict_;
};

TEST_F(Pool, ServesWaitersInOrderAndReusesTheWorkerThatCameBackLast) {
  // The fixture keeps its requests in a deque, so these references stay valid when later calls to
  // `ask` append more.
  request &first = ask(), &second = ask(), &third = ask();
  add(1);
  EXPECT_EQ(first.state + second.state, "1waiting");
  add(2);
  add(3);
  EXPECT_EQ(second.state + third.state, "23");

  // The workers come back as 2, 3, 1 and are handed out from the latest: 1, 3, 2. The fourth
  // request finds none left.
  end(second);
  end(third);
  end(first);
  for (const char* expected : {"1", "3", "2", "waiting"}) EXPECT_EQ(ask().state, expected);
}

TEST_F(Pool, ALeaseEndsWithItsLastCopyAndTheWorkerServesOnlyAfterItsCheck) {
  add_with_slow_check(1);
  request &holder = ask(), &next = ask();
  int released = 0;
  holder.lease.call_on_release([&] { ++released; });
  Lease copy = holder.lease;
  end(holder);
  EXPECT_EQ(released, 0);
  // `end` emptied the request's own lease, so this copy was the last one, and its release starts
  // the check that holds `next` back.
  copy = {};
  settle();
  EXPECT_EQ(released, 1);
  EXPECT_EQ(next.state, "waiting");
  judge(resource_health::passed);
  EXPECT_EQ(next.state, "1");
  end(next);
  judge(resource_health::passed);
}

// Each worker's leases share one state in turn, so the next may begin before the last has told
// those who waited for its end.
TEST_F(Pool, AWorkerLeasedAgainInsideTheEndOfItsLeaseTellsOnlyThoseWhoWaitedForThatEnd) {
  add(1);
  request& holder = ask();
  std::vector<std::string> events;
  holder.lease.call_on_release([&] { events.emplace_back("first ended"); });
  Lease next;
  front->allocate({}, [&](const boost::system::error_code&, const Lease& lease) {
    events.emplace_back("next leased");
    next = lease;
    next.call_on_release([&] { events.emplace_back("next ended"); });
  });
  // The worker is still leased, so this settle just queues the request; its handler must not run
  // before the end posted below.
  settle();

  // On the strand, the end hands the worker on at once, before it tells anyone.
  pool->strand().post([&] { holder.lease = {}; });
  settle();
  EXPECT_THAT(events, testing::ElementsAre("next leased", "first ended"));
  next = {};
  settle();
  EXPECT_THAT(events, testing::ElementsAre("next leased", "first ended", "next ended"));
  EXPECT_EQ(ask().state, "1");
}

TEST_F(Pool, AVerdictThatComesAfterEveryoneHasLetGoOfThePoolStillFindsIt) {
  add_with_slow_check(1);
  end(ask());
  pool = nullptr;
  front = nullptr;
  // The fixture's own pointers are gone, so the pending check has to keep alive what its report
  // needs. Nothing is left to ask, and the test passes if no handler throws.
  judge(resource_health::passed);
}

TEST_F(Pool, ARequestBySerialWaitsForItsWorkerAndThenComesFirst) {
  const serial_type one = add(1)->serial();
  add(2);
  // `holder` takes worker 1 by its serial, so `by_serial` has to wait although worker 2 is free;
  // the plain request below gets that one at once.
  request &holder = ask(one), &by_serial = ask(one);
  EXPECT_EQ(holder.state + by_serial.state, "1waiting");
  EXPECT_EQ(ask().state, "2");
  request& any = ask();
  end(holder);
  EXPECT_EQ(by_serial.state + any.state, "1waiting");
}

TEST_F(Pool, ARemovalWaitsForTheLeaseAndForThoseWhoHadAskedForThatWorker) {
  const auto one = add(1);
  request &holder = ask(), &by_serial = ask(one->serial()), &any = ask();
  remove(*one);
  // The second removal of the same worker must do no harm: the count below reaches 1, not 2, when
  // the worker goes.
  remove(*one);
  EXPECT_EQ(ask(one->serial()).state, "registration terminated");
  end(holder);
  EXPECT_EQ(by_serial.state, "1");
  EXPECT_EQ(removed, 0);
  end(by_serial);
  EXPECT_EQ(removed, 1);
  // `any` asked before the worker was gone, but without a serial, so the removal does not wait for
  // it. Worker 2 serves it below, and the idle worker 3 is removed at once, which leaves the last
  // request waiting.
  EXPECT_EQ(any.state, "waiting");
  EXPECT_EQ(ask(one->serial()).state, "serial not found");

  add(2);
  remove(*add(3));
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(ask().state, "waiting");
}

TEST_F(Pool, ASickWorkerNeverServesAgain) {
  // Covers both orders: a removal asked for while the verdict is open, which finishes with the
  // verdict, and one asked for after the failure, which finishes at once.
  for (const bool removed_in_quarantine : {false, true}) {
    removed = 0;
    const auto worker = add_with_slow_check(1);
    request &holder = ask(worker->serial()), &by_serial = ask(worker->serial());
    end(holder);
    if (removed_in_quarantine) remove(*worker);
    EXPECT_EQ(removed, 0);
    judge(resource_health::failed);
    EXPECT_EQ(by_serial.state, "the requested resource is sick");
    if (!removed_in_quarantine) {
      EXPECT_EQ(ask(worker->serial()).state, "the requested resource is sick");
      remove(*worker);
    }
    EXPECT_EQ(removed, 1);
  }
  EXPECT_EQ(ask().state, "waiting");
}

TEST_F(Pool, AWaiterThatThrowsDuringTheChecksStopsNoCheck) {
  add(1);
  request& holder = ask();
  // Throws without keeping its lease, so the worker is free again while the exception is still on
  // its way out of the handler.
  front->allocate({}, [](const auto&, const Lease&) { throw std::runtime_error("from a waiter"); });
  end(holder);
  EXPECT_THAT(take_exceptions(), testing::ElementsAre("from a waiter"));

  // The worker came back from the thrower unchecked, with no lease end left to check it.
  request& next = ask();
  EXPECT_EQ(next.state, "1");
  end(next);
  EXPECT_EQ(ask().state, "1");
}

TEST_F(Pool, ACheckThatThrowsIsNoVerdictAndStopsNoOtherCheck) {
  bool thrown = false;
  HealthReport report_later;
  const serial_type one = add(1, [&](const HealthReport& report) {
                            // The first check keeps its report and throws, which leaves the
                            // verdict open; later checks pass at once.
                            if (std::exchange(thrown, true)) return report(resource_health::passed);
                            report_later = report;
                            throw std::runtime_error("from a check");
                          })->serial();
  const serial_type two = add(2)->serial();
  request &holder_of_one = ask(one), &holder_of_two = ask(two);
  end(holder_of_one);
  EXPECT_THAT(take_exceptions(), testing::ElementsAre("from a check"));

  // Worker 2 is checked after its lease, while worker 1 waits for its verdict.
  end(holder_of_two);
  request &any = ask(), &by_serial = ask(one);
  EXPECT_EQ(any.state + by_serial.state, "2waiting");
  report_later(resource_health::passed);
  settle();
  EXPECT_EQ(by_serial.state, "1");
  end(by_serial);  // while the check's state lives
}

TEST_F(Pool, WhatTheEndOfALeaseThrowsGoesOnToTheThreadsAndTheEndRunsOn) {
  int checks = 0;
  add(1, [&](const HealthReport& report) {
    report(resource_health::passed);
    // The verdict is given before the throw, so it counts, and worker 1 serves `holder` below.
    if (++checks == 1) throw std::runtime_error("from a check");
  });
  // The handler lets go of its lease, which thus ends on the pool's strand, with its check.
  front->allocate({}, [](const auto&, const Lease&) {});
  settle();
  EXPECT_THAT(take_exceptions(), testing::ElementsAre("from a check"));

  request& holder = ask();
  EXPECT_EQ(holder.state, "1");
  int notified = 0;
  holder.lease.call_on_release([] { throw std::runtime_error("from a notification"); });
  holder.lease.call_on_release([&] { ++notified; });
  end(holder);
  EXPECT_THAT(take_exceptions(), testing::ElementsAre("from a notification"));
  EXPECT_EQ(notified, 1);
  request& next = ask();
  EXPECT_EQ(next.state, "1");
  end(next);  // while the count of checks lives
  // One check for the lease dropped in the handler, one for `holder` and one for `next`.
  EXPECT_EQ(checks, 3);
}

TEST_F(Pool, RefusesEverythingAfterItsShutDown) {
  const std::string shutting_down = error_code::shutting_down().message();
  const auto one = add(1);
  request &holder = ask(), &any = ask(), &by_serial = ask(one->serial());

  bool done = false;
  pool->shut_down([&] { done = true; });
  settle();
  // `holder` still has its lease here: the stop refuses the waiters but does not wait for leases
  // to end.
  EXPECT_TRUE(done);
  EXPECT_THAT((std::array{any.state, by_serial.state}), testing::Each(shutting_down));
  end(holder);
  EXPECT_EQ(ask().state, shutting_down);
  EXPECT_EQ(ask(one->serial()).state, shutting_down);

  // A refusal for a failed start comes first.
  one->remove([] {});
  // The temporary start ends with this statement. With worker 1 removed and a failed start, the
  // refusal changes from shutting down to unavailable.
  pool->begin_start().fail();
  settle();
  EXPECT_EQ(ask().state, error_code::worker_pool_unavailable().message());
}

TEST_F(Pool, RefusesRequestsWhileItHasNoWorkerAndItsLastStartHasFailedWithNoneOtherUnderWay) {
  const std::string unavailable = error_code::worker_pool_unavailable().message();
  const auto fail = [this](StartUnderWay& start) {
    // Marks the start as failed and then lets go of it, which ends it; the settle lets the pool
    // answer its waiters.
    start.fail();
    start = {};
    settle();
  };
  StartUnderWay first = pool->begin_start(), second = pool->begin_start();
  request& waiting = ask();
  fail(first);
  // `second` is still under way and may yet bring a worker, so one failure refuses nobody.
  EXPECT_EQ(waiting.state, "waiting");
  fail(second);
  EXPECT_EQ(waiting.state, unavailable);
  EXPECT_EQ(ask().state, unavailable);

  StartUnderWay retry = pool->begin_start();
  request& during_retry = ask();
  EXPECT_EQ(during_retry.state, "waiting");
  fail(retry);
  EXPECT_EQ(during_retry.state, unavailable);

  // One that is given up ends as well, and fails nothing of its own.
  std::optional<StartUnderWay> given_up = pool->begin_start();
  request& during_given_up = ask();
  // `fail` was not called on this start; the request is refused because the failure of `retry`
  // still stands.
  given_up.reset();
  settle();
  EXPECT_EQ(during_given_up.state, unavailable);

  // A registration ends its start: the pool has a worker, and has had no failure since.
  StartUnderWay registered = pool->begin_start();
  const auto one = add(1, detail::no_health_check, std::move(registered));
  request &holder = ask(), &next = ask();
  EXPECT_EQ(next.state, "waiting");
  one->remove([] {});
  end(holder);
  // No worker is left, but the registration wiped out the earlier failures, so the request waits
  // until `last` fails.
  EXPECT_EQ(next.state, "waiting");
  StartUnderWay last = pool->begin_start();
  fail(last);
  EXPECT_EQ(next.state, unavailable);
}

TEST_F(Pool, AStartCountsFromItsBeginThoughItEndsInAHandlerThatRunsFirst) {
  const auto one = add(1);
  std::optional<StartUnderWay> start;
  front->allocate({}, [&](const auto&, const Lease&) {
    // Runs before anything that `begin_start` might have queued on the strand, so the pool must
    // know of the start as soon as it begins.
    start->fail();
    start.reset();
  });
  start = pool->begin_start();  // while the allocation waits for the strand
  settle();
  one->remove([] {});
  settle();
  EXPECT_EQ(ask().state, error_code::worker_pool_unavailable().message());
}

TEST_F(Pool, AStartThatEndsInsideAHandlerOfThePoolFailsTheWaitersAndWhatTheyThrowGoesOn) {
  const auto one = add(1);
  request& holder = ask();
  std::optional<StartUnderWay> last = pool->begin_start();
  pool->begin_start().fail();
  front->allocate({}, [](const auto&, const Lease&) { throw std::runtime_error("from a waiter"); });
  request& behind = ask();
  // Ends the last start from within the removal's callback. The other start has failed and the
  // worker is gone, so the pool refuses both waiters there, and the first one's throw must not
  // keep `behind` from its answer.
  one->remove([&] { last.reset(); });
  end(holder);
  EXPECT_THAT(take_exceptions(), testing::ElementsAre("from a waiter"));
  EXPECT_EQ(behind.state, error_code::worker_pool_unavailable().message());
}

TEST_F(Pool, AWaiterThatThrowsAtTheShutDownKeepsNoOtherWaitingAndTheStopEnds) {
  add(1);
  request& holder = ask();
  front->allocate({}, [](const auto&, const Lease&) { throw std::runtime_error("from a waiter"); });
  request& behind = ask();
  bool done = false;
  pool->shut_down([&] { done = true; });
  settle();
  EXPECT_THAT(take_exceptions(), testing::ElementsAre("from a waiter"));
  EXPECT_TRUE(done);
  EXPECT_EQ(behind.state, error_code::shutting_down().message());
  end(holder);
}

TEST_F(Pool, ALongQueueOfCallsThatEndInlineDoesNotGrowTheStack) {
  add(1);
  // Each handler drops its lease at once, which frees the worker for the next of 100,000 requests;
  // serving them by nested calls would exhaust the stack.
  expect_flat_stack_behind(ask());
}

TEST_F(Pool, WritesItsRecordsOnlyWhileProfiling) {
  const test::log_capture log;
  const serial_type serial = add(17)->serial();
  // Runs a whole lease before profiling is on. The expected list covers the entire log, so a
  // record from here would fail the test.
  end(ask());
  profile->enable(ProfileState::worker_pool);
  end(ask(serial));
  EXPECT_THAT(
      log.lines(),
      testing::ElementsAre("[7] Request to allocate worker by serial number: 1," +
                               std::to_string(pool->originator_id() << 16),
                           "[7] Lease created for worker-17", "[7] Lease terminated for worker-17",
                           "[7] worker-17 PASSED health check; returning to the pool"));
}

}  // namespace
}  // namespace torv::master::scheduler
