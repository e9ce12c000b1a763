/*
 * Tests services, links, triggers, restarts and state machines by making each move by hand.
 * Puppets finish a start or a stop only when told to, and a manual clock replaces real time. The
 * tests built on `Supervision` run their handlers on the test's own thread, whenever `settle` runs
 * the `io_context`, so each step is followed by all its consequences before the next. One stress
 * test uses real threads instead.
 */
#include <deque>
#include <sstream>

#include <gmock/gmock.h>

#include "foundation/service/auto_restart.hpp"
#include "foundation/service/links.hpp"
#include "foundation/service/retry_until_started.hpp"
#include "foundation/service/simple_startables.hpp"
#include "foundation/service/state_machine.hpp"
#include "foundation/service/text_block.hpp"
#include "foundation/service/time_trigger.hpp"
#include "foundation/service/work_id.hpp"
#include "foundation/service/wrappers.hpp"
#include "foundation/util/thread/event.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/running_service.hpp"

namespace torv::service {
namespace {

using boost::posix_time::seconds;
using boost::system::error_code;
using testing::ElementsAre;
using util::make_intrusive;

// Two distinct errors, so a test can tell which of them was passed on.
const error_code first_error = boost::asio::error::fault;
const error_code second_error = boost::asio::error::timed_out;

/// A startable whose every move the test makes.
struct puppet : basic_startable<puppet> {
  using basic_startable::signal_stopped;

  explicit puppet(const std::string& name = "puppet") : basic_startable(name, logging::logger()) {}

  // Only keeps the handler, so the start stays pending until `finish_start`.
  void do_start(const on_started_type& handler) override { on_started = handler; }
  bool is_starting() const { return !on_started.empty(); }
  void finish_start(const error_code& ec = {}) {
    // The handler is taken out first, so `is_starting` is already false while it runs. A stop
    // request is merely counted; the puppet goes on until the test calls `signal_stopped`.
    handle_start_result(util::take(on_started), ec, [self = shared_from_this()] { ++self->stops; });
  }

  on_started_type on_started;
  int stops = 0;
};

TEST(Startable, StartsOnceAndLogsItsLife) {
  const test::log_capture log;
  {
    const auto component = make_intrusive<puppet>("p");
    // Both start the same component. The second start must begin nothing, and the log below must
    // show each event once.
    test::running_service first(component), second(component);
    component->finish_start();
    first.request_stop();
    component->signal_stopped(first_error);
    component->signal_stopped(second_error);
    EXPECT_EQ(first.stopped.get(), first_error);
    EXPECT_FALSE(second.started.ready());
  }
  EXPECT_THAT(log.lines(),
              ElementsAre("[0] Starting service=p", "[0] Started successfully service=p",
                          "[0] Stop requested service=p",
                          "[4] Stopped with error, code = 14, message = Bad address service=p",
                          "[0] Destructing service=p"));
}

TEST(Startable, AGraphPrintsAsATree) {
  // An empty side adds no link of its own, so these three links print as a single `serial_link`.
  const auto graph = call_while_starting(
      serial_link(parallel_link({}, new puppet("a")), serial_link(new puppet("b"), {})), [] {});
  std::ostringstream out;
  graph->write(out);
  EXPECT_EQ(out.str(),
            "call_while_starting_wrapper\n+--\n| serial_link\n  +--\n  | a\n  +--\n  | b");

  // The left block is three wide, so "a" is padded with two spaces before "R". Centring two
  // characters under seven indents them by (7 - 2) / 2 = 2, and aligning two with five on the
  // right indents by 3.
  EXPECT_EQ(detail::place_beside("a\nbcd", "R"), "a  R\nbcd");
  EXPECT_EQ(detail::place_above(detail::alignment::centre, "1234567", "ab"), "1234567\n  ab");
  EXPECT_EQ(detail::place_above(detail::alignment::right, "ab", "12345\n"), "   ab\n12345\n");
}

struct Link : testing::Test {
  boost::intrusive_ptr<puppet> a = new puppet, b = new puppet;
};

TEST_F(Link, SerialStartsInOrderAndStopsInReverse) {
  error_code reported;
  // The callback refers to `link` while that is still being constructed, which works because it
  // runs only at the stop. It must run before the stop is reported.
  test::running_service link(call_when_stopped(serial_link(a, b), [&](const error_code& ec) {
    EXPECT_FALSE(link.stopped.ready());
    reported = ec;
  }));
  EXPECT_FALSE(b->is_starting());
  a->finish_start();
  EXPECT_FALSE(link.started.ready());
  b->finish_start();

  link.request_stop();
  // Only `b` has been asked so far; `a` has its turn once `b` has stopped.
  EXPECT_EQ(std::pair(a->stops, b->stops), std::pair(0, 1));
  b->signal_stopped(first_error);
  EXPECT_EQ(a->stops, 1);
  a->signal_stopped(second_error);
  // The first error wins, and the later one from `a` is dropped.
  EXPECT_EQ(link.stopped.get(), first_error);
  EXPECT_EQ(reported, first_error);
}

TEST_F(Link, SerialNeverStartsTheSecondAfterAFailure) {
  test::running_service link(serial_link(a, b));
  a->finish_start(first_error);
  EXPECT_EQ(link.started.get(), first_error);
  EXPECT_FALSE(b->is_starting());
}

TEST_F(Link, AFailedStartIsReportedOnceTheOtherHasStopped) {
  for (const auto make_link : {serial_link, parallel_link}) {
    // Each kind of link needs new puppets, as the last pair has been through its life already.
    a = new puppet, b = new puppet;
    test::running_service link(make_link(a, b));
    a->finish_start();
    b->finish_start(first_error);
    EXPECT_EQ(a->stops, 1);
    // The failure is held back until `a` has stopped, so whoever hears of it knows that nothing is
    // still running.
    EXPECT_FALSE(link.started.ready());
    a->signal_stopped(second_error);
    EXPECT_EQ(link.started.get(), first_error);
  }
}

TEST_F(Link, AMemberThatStopsByItselfStopsTheOtherEvenWhileThatStarts) {
  for (const auto make_link : {serial_link, parallel_link}) {
    a = new puppet, b = new puppet;
    test::running_service link(make_link(a, b));
    a->finish_start();
    a->signal_stopped({});
    b->finish_start();
    // The stop reaches `b` after its start has finished. `a` stopped by itself and must not be
    // asked.
    EXPECT_EQ(std::pair(a->stops, b->stops), std::pair(0, 1));
    b->signal_stopped({});
    EXPECT_FALSE(link.stopped.get());
  }
}

TEST_F(Link, StartsAndStopsMembersOnManyThreads) {
  test::io_threads threads;
  // Gone first: the thread that reports the stop may still hold the graph, and its strands, when
  // the stop has been reported.
  const util::thread::async_thread_scope scope("test");
  for (int round = 0; round < 50; ++round) {
    // Blocks its thread until the stop request, and then returns `first_error`. That error has to
    // come through all the links around it.
    startable_ptr graph = new thread_startable(
        [](const auto& on_stop_request) {
          const util::thread::event<error_code> interrupted;
          on_stop_request([interrupted] { interrupted(first_error); });
          return interrupted.wait();
        },
        scope.context());
    for (int i = 0; i < 8; ++i) {
      const startable_ptr member = new retry_until_started_wrapper(
          threads.context, "member", [] { return new null_startable("leaf"); }, seconds(1));
      // Of the eight members, numbers 0, 3 and 6 are linked in series and the other five in
      // parallel, each with the whole graph so far as its left side.
      graph = (i % 3 ? parallel_link : serial_link)(graph, member);
    }
    ASSERT_EQ(test::running_service(graph).stop(), first_error);
  }
}

struct hand_trigger {
  void start(const trigger_handler& next) { handler = next; }
  void cancel() { report(boost::asio::error::operation_aborted, ""); }
  void report(const error_code& ec, const std::string& reason) {
    // Emptied before the call, so the handler may start this trigger again without its new handler
    // being lost. Reporting or cancelling when nobody waits does nothing.
    if (handler) util::take(handler)(ec, reason);
  }

  trigger_handler handler;
};

/// Services that make puppets, on one thread and with the time in the test's hand.
struct Supervision : testing::Test {
  using combined = whichever_comes_first_trigger<time_trigger, hand_trigger>;

  combined make_trigger(const util::duration& interval) {
    // All triggers made here share `hand`, through which the test fires them.
    return {boost::make_shared<time_trigger>(io, interval), hand};
  }
  startable_ptr make_restarting() {
    // An infinite interval leaves `hand` as the only thing that makes a restart due.
    return new auto_restart::service(context, factory,
                                     new typed_trigger(make_trigger(boost::posix_time::pos_infin)));
  }

  // Each move is followed by all that it sets off.
  void finish_start(const error_code& ec = {}) {
    // Lets a pending creation happen first, so that `back()` is the newest puppet.
    test::settle(io);
    made.back()->finish_start(ec);
    test::settle(io);
  }
  void finish_stop() {
    test::settle(io);
    // The service must have asked for the stop exactly once before the puppet grants it.
    ASSERT_EQ(made.back()->stops, 1);
    made.back()->signal_stopped({});
    test::settle(io);
  }
  void advance(const util::duration& span) {
    clock.advance(span);
    test::settle(io);
  }

  // Declared first because the clock, the context and the triggers refer to it, and so destroyed
  // last.
  boost::asio::io_context io;
  test::manual_clock& clock = test::manual_clock::install(io);
  io_service_context context{io, {}, "test"};
  boost::shared_ptr<hand_trigger> hand = boost::make_shared<hand_trigger>();
  std::deque<boost::intrusive_ptr<puppet>> made;
  // Keeps each puppet that it hands out, so `made.size()` is the number of attempts.
  startable_factory factory = [this] { return made.emplace_back(new puppet); };
};

TEST_F(Supervision, ATimeTriggerWaitsALittleLongerThanItsInterval) {
  // Pairs of an interval and the longest extra wait, in seconds, on both sides of the limits at 10
  // and 120.
  for (const auto& [interval, spread] : {std::pair(0, 2), {9, 2}, {10, 5}, {119, 5}, {120, 10}}) {
    time_trigger trigger(io, seconds(interval));
    std::set<long> waits;
    for (int i = 0; i < 500; ++i) {
      trigger.start([](const auto&...) {});
      // Each start replaces the last timer, so the first pending one is the current one. With 500
      // even draws from at most ten values, missing the smallest or the largest is practically
      // impossible.
      waits.insert(clock.pending().at(0).total_seconds() - interval);
    }
    EXPECT_EQ(std::pair(*waits.begin(), *waits.rbegin()), std::pair(1L, long{spread}));
  }
}

TEST_F(Supervision, TheFirstOfTwoTriggersDecidesAndARestartCancelsOnlyTheOldWatch) {
  using report = test::outcome<error_code, std::string>;
  const report superseded, by_time, by_hand;
  combined trigger = make_trigger(seconds(3600));
  trigger.start(superseded);
  // Starting again aborts the first watch. That news arrives after the second has begun and must
  // not end it.
  trigger.start(by_time);
  test::settle(io);
  EXPECT_EQ(std::get<0>(superseded.get()), boost::asio::error::operation_aborted);

  // An interval of 3600 seconds is stretched by 1 to 10, so it has run out by 3610 at the latest.
  advance(seconds(3610));
  EXPECT_THAT(std::get<1>(by_time.get()),
              testing::MatchesRegex("The requested interval of 01:00:.. has elapsed."));

  trigger.start(by_hand);
  hand->report({}, "by hand");
  test::settle(io);
  EXPECT_EQ(by_hand.get(), std::make_tuple(error_code(), "by hand"));
  // The timer of the watch that lost must be cancelled too.
  EXPECT_TRUE(clock.pending().empty());
}

TEST_F(Supervision, RetryingGoesOnUntilAStartSucceeds) {
  test::running_service retrying(
      new retry_until_started_wrapper(context, "r", factory, seconds(5)));
  finish_start(first_error);
  // The service counts as started without an error although its first attempt has just failed.
  EXPECT_FALSE(retrying.started.get());
  // The pause is five seconds from the failure: after four there is still one puppet, and after
  // one more the second is made.
  advance(seconds(4));
  EXPECT_EQ(made.size(), 1u);
  advance(seconds(1));
  finish_start();
  made.back()->signal_stopped(second_error);
  test::settle(io);
  // Once started, a failure is passed on and not retried.
  EXPECT_EQ(retrying.stopped.get(), second_error);
}

TEST_F(Supervision, RetryingStopsAtAnyMoment) {
  // A stop during a start that then fails, during one that then succeeds and has to be undone,
  // during the pause, and while running. None of them may lead to a second puppet.
  const std::function<void(test::running_service&)> scripts[] = {
      [&](auto& service) { service.request_stop(), finish_start(first_error); },
      [&](auto& service) { service.request_stop(), finish_start(), finish_stop(); },
      [&](auto& service) { finish_start(first_error), service.request_stop(), test::settle(io); },
      [&](auto& service) { finish_start(), service.request_stop(), finish_stop(); }};
  for (const auto& script : scripts) {
    made.clear();
    test::running_service service(
        new retry_until_started_wrapper(context, "r", factory, seconds(5)));
    test::settle(io);
    script(service);
    EXPECT_FALSE(service.stopped.get());
    EXPECT_EQ(made.size(), 1u);
  }
}

TEST_F(Supervision, AutoRestartFailsWithItsFirstSubordinate) {
  test::running_service restarting(make_restarting());
  finish_start(first_error);
  EXPECT_EQ(restarting.started.get(), first_error);
  // The context ran out of work, so no timer for another attempt is left.
  EXPECT_TRUE(io.stopped());
}

TEST_F(Supervision, AutoRestartSurvivesAFailedReplacementAndAStopAtAnyMoment) {
  // In turn: a restart falls due, the old puppet stops and a replacement is made, that fails to
  // start, a second later another is made, it starts, and a further restart replaces it as well.
  const std::function<void()> steps[] = {[&] { hand->report({}, "due"), test::settle(io); },
                                         [&] { finish_stop(); },
                                         [&] { finish_start(first_error); },
                                         [&] { advance(seconds(1)); },
                                         [&] { finish_start(); },
                                         [&] { hand->report({}, "due again"), finish_stop(); }};
  // Puppets made after that many steps. After three steps, for instance, the replacement has
  // failed and the next is not made yet, so there are 2.
  const std::size_t made_after[] = {1, 1, 2, 2, 3, 3, 4};

  // Replays the steps from the beginning and stops after 0 to 6 of them.
  for (std::size_t moment = 0; moment <= std::size(steps); ++moment) {
    SCOPED_TRACE(moment);
    made.clear();
    test::running_service restarting(make_restarting());
    finish_start();
    for (std::size_t step = 0; step < moment; ++step) steps[step]();

    restarting.request_stop();
    test::settle(io);
    // Completes whatever the stop waits for: a start under way, then the running puppet. During
    // the pause after a failure neither is needed. If the puppet was already asked to stop for a
    // restart, `finish_stop` also checks that it was not asked again.
    if (made.back()->is_starting()) finish_start();
    if (!restarting.stopped.ready()) finish_stop();
    EXPECT_FALSE(restarting.stopped.get());
    EXPECT_EQ(made.size(), made_after[moment]);
    EXPECT_TRUE(io.stopped()) << "something is still pending";
  }
}

struct Closed {};
struct Open {
  int visitors = 0;
};
struct Visit {
  int count;
};

// Its table is the set of `on` overloads: the arguments are a state and an event, and the result
// is the next state. A pair without an overload is an illegal event.
class museum : public state_machine2::machine<museum, Closed, Open> {
 public:
  using machine::event;
  explicit museum(io_service_context& context) : machine(context, "museum") {}
  int total = 0;

 private:
  friend machine;

  Open on(Closed&, const state_machine2::start_event& start) {
    // Queued and not handled on the spot, so it finds the machine in `Open` and is counted there.
    event<Visit>()(1);  // arrives in the next state
    // Reports a start without error and hands over the event that a later stop request will send.
    start.report({}, event<state_machine2::stop_event>());
    return {};
  }
  Open on(Open& open, const Visit& visit) { return {open.visitors + visit.count}; }
  state_machine2::stopped_state on(Open& open, const state_machine2::stop_event&) {
    // Saved now, since `Open` and its count go with the change of state.
    total = open.visitors;
    return {};
  }
};

TEST_F(Supervision, AMachineFollowsItsTableAndRefusesOtherEvents) {
  const auto machine = make_intrusive<museum>(context);
  test::running_service running(machine);
  test::settle(io);
  const auto visit = machine->event<Visit>();
  visit(10);
  // Has no effect, because a handle delivers its event once. The total is 1 from the start and 10
  // from the first call.
  visit(100);
  running.request_stop();
  test::settle(io);
  EXPECT_FALSE(running.stopped.get());
  EXPECT_EQ(machine->total, 11);

  machine->event<Visit>()(1);
  // The exception leaves the context as it runs the handler, not the call that sent the event.
  EXPECT_THAT([&] { test::settle(io); },
              testing::ThrowsMessage<std::logic_error>(testing::StrEq("illegal event")));
}

TEST(WorkId, EachLevelWrapsWithoutTouchingTheOthers) {
  const auto text = [](const work_id_type& id) { return (std::ostringstream() << id).str(); };
  // All 64 bits set: 8 for the interface, 32 for the connection and 24 for the request, printed in
  // that order. Adding one to a full level gives 0, and a carry would show in the level to its
  // left.
  const work_id_type full(UINT64_MAX);
  EXPECT_EQ(text(work_id_type(full).next_request()), "255:4294967295:0");
  EXPECT_EQ(text(work_id_type(full).next_connection()), "255:0:16777215");
  EXPECT_EQ(text(work_id_type(full).next_interface()), "0:4294967295:16777215");
  EXPECT_EQ(text(work_id_type().next_interface().next_request().next_request()), "1:0:2");
}

}  // namespace
}  // namespace torv::service
