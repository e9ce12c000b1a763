#include <latch>
#include <thread>

#include <boost/asio/error.hpp>
#include <gmock/gmock.h>

#include "foundation/util/asio/async_wait_slot.hpp"
#include "foundation/util/asio/callback_target.hpp"
#include "foundation/util/asio/parallel_task.hpp"
#include "foundation/util/signals/latching_signal.hpp"
#include "foundation/util/thread/async_thread.hpp"
#include "foundation/util/thread/event.hpp"
#include "foundation/util/thread/scoped_thread.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/wait.hpp"

namespace torv::util {
namespace {

using boost::system::error_code;
using testing::ElementsAre;
namespace errors = boost::asio::error;

/// Calls `body(0)` to `body(3)` on four threads that set off together.
void race(const std::function<void(int)>& body) {
  std::latch start(4);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      body(i);
    });
  }
}

TEST(LatchingSignal, RemembersItsOneEmissionUntilReset) {
  signals::latching_signal<void(int)> signal;
  std::vector<int> heard;
  const auto slot = [&](int value) { heard.push_back(value); };

  signal.connect(slot);
  const auto emission = signal.deferred_invoke(1);
  EXPECT_FALSE(signal.connect([&](int value) { slot(10 * value); }).has_value());
  EXPECT_THROW(signal(2), boost::bad_get);

  signal.reset();
  signal.connect(slot);
  emission();
  signal(3);
  EXPECT_THAT(heard, ElementsAre(10, 1, 3));
}

TEST(LatchingSignal, EverySlotIsCalledOnceHoweverThreadsRace) {
  for (int round = 0; round < 100; ++round) {
    signals::concurrent_latching_signal<void(int)> signal;
    std::atomic<int> sum = 0;
    race([&](int thread) {
      for (int i = 0; i < 10; ++i) {
        signal.connect([&](int value) { sum += value; });
        if (thread < 2 && i == 5) signal(1);
      }
    });
    ASSERT_EQ(sum, 40);
  }
}

TEST(WaitSlot, KeepsNotificationsAndCancelsOnlyAWaiter) {
  asio::async_wait_slot slot;
  std::vector<error_code> heard;
  const auto waiter = [&](const error_code& ec) { heard.push_back(ec); };
  slot.notify();
  slot.cancel();
  slot.async_wait(waiter);
  slot.async_wait(waiter);
  slot.cancel();
  slot.async_wait(waiter);
  slot.notify();
  EXPECT_THAT(heard, ElementsAre(error_code(), errors::operation_aborted, error_code()));
}

TEST(Threads, APoolRunsWhenStartedAndAScopeWaitsForThreadsOfThreads) {
  std::atomic<int> runs = 0;
  thread::async_thread_context context;
  {
    const thread::async_thread_scope scope("test");
    context = scope.context();
    thread::scoped_thread_pool pool(
        3, [&] { context.spawn([&] { context.spawn([&] { ++runs; }); }); }, "request io");
    EXPECT_EQ(pool.threads()[2].name(), "request io (thread 2)");
    EXPECT_EQ(runs, 0);
    pool.start();
  }
  EXPECT_EQ(runs, 3);
  EXPECT_THROW(context.spawn([] {}), std::logic_error);
}

struct recorder : intrusive_count<recorder>,
                  enable_intrusive_shared_from_this<recorder>,
                  asio::callback_target<recorder> {
  recorder(boost::asio::io_context& io, std::vector<std::string>& notes)
      : callback_target(io), notes(notes) {}
  ~recorder() { notes.emplace_back("destroyed"); }

  void note(const std::string& first, const std::string& second) {
    EXPECT_TRUE(on_strand());
    notes.push_back(first + second);
  }
  void call_both_ways() {
    callback<asio::using_post>(&recorder::note, "posted")("");
    callback(&recorder::note, "dispatched")("");
    notes.emplace_back("returned");
  }

  std::vector<std::string>& notes;
};

TEST(CallbackTarget, CallbacksOwnTheirTargetAndTheirArguments) {
  boost::asio::io_context io;
  std::vector<std::string> notes;
  auto target = make_intrusive<recorder>(io, notes);
  const auto once = target->callback<asio::using_dispatch, asio::called_once>(&recorder::note, "a");
  target->callback (&recorder::call_both_ways)();
  target.reset();

  std::string argument = "b";
  once(argument);
  argument = "changed";
  once(argument);
  EXPECT_TRUE(notes.empty());
  io.run();
  EXPECT_THAT(notes, ElementsAre("dispatched", "returned", "ab", "posted", "destroyed"));
}

TEST(CallbackTarget, AnIOServiceDestroyedUnrunLetsGoOfTheTargetsOfWhatWaits) {
  std::vector<std::string> notes;
  {
    boost::asio::io_context io;
    make_intrusive<recorder>(io, notes)->callback(&recorder::note, "never")("");
  }
  EXPECT_THAT(notes, ElementsAre("destroyed"));
}

// Two senders hand their handlers over from outside the I/O service, which queues them; two more
// from its threads, which run them at once where they find the strand free.
TEST(LightStrand, RunsOneHandlerAtATimeAndThoseOfEachSenderInTheirOrder) {
  constexpr int rounds = 2000;
  test::io_threads threads;
  const asio::light_strand strand(threads.io.get_executor());
  std::atomic<bool> busy = false;
  int ran = 0;                     // on the strand
  std::vector<int> next_of(2, 0);  // the same
  const auto step = [&](const auto& body) {
    EXPECT_TRUE(strand.running_in_this_thread());
    EXPECT_FALSE(busy.exchange(true));
    body();
    ++ran;
    busy = false;
  };
  race([&](int sender) {
    for (int i = 0; i < rounds; ++i) {
      if (sender >= 2) {
        boost::asio::post(threads.io, [&] { strand.dispatch([&] { step([] {}); }); });
        continue;
      }
      const auto in_order = [&, sender, i] {
        step([&] { EXPECT_EQ(std::exchange(next_of[sender], i + 1), i); });
      };
      if (i % 2 == 0) strand.dispatch(in_order);
      if (i % 2 == 1) strand.post(in_order);
    }
  });
  EXPECT_FALSE(strand.running_in_this_thread());
  threads.join();
  EXPECT_EQ(ran, 4 * rounds);
  EXPECT_THAT(next_of, ElementsAre(rounds, rounds));
}

// It leaves the strand on its way out, to the caller or to the thread that ran the queue.
TEST(LightStrand, AHandlerThatThrowsLetsTheRestRun) {
  test::io_threads threads(1);
  const asio::light_strand strand(threads.io.get_executor());
  std::vector<std::string> notes;
  strand.post([] { throw std::runtime_error("queued"); });
  strand.post([&] { notes.emplace_back("after the queued one"); });
  EXPECT_THAT(threads.take_exceptions(1), ElementsAre("queued"));

  const test::outcome<bool> at_once;
  boost::asio::post(threads.io, [&] {
    try {
      strand.dispatch([] { throw std::runtime_error("inline"); });
    } catch (const std::runtime_error& thrown) {
      notes.emplace_back(thrown.what());
    }
    bool ran = false;
    strand.dispatch([&] { ran = true; });
    at_once(ran);
  });
  EXPECT_TRUE(at_once.get());
  EXPECT_THAT(notes, ElementsAre("after the queued one", "inline"));
}

/// Each of its sub-tasks ends on any thread and spawns the next, until it is stopped.
class relay : public asio::parallel_task {
 public:
  explicit relay(boost::asio::io_context& io) : parallel_task(io), io_(io) {}

  int stops = 0;
  int running = 0;

 private:
  void start_tasks() override {
    EXPECT_EQ(stops, 0);
    for (int i = 0; i < 4; ++i) spawn_one();
  }
  void stop_tasks() override { ++stops; }

  void spawn_one() {
    ++running;
    const error_code own = stops ? errors::broken_pipe : errors::connection_reset;
    const auto done = add_sub_task([this, own](const error_code& ec) {
      EXPECT_EQ(ec, own);
      --running;
      if (ec == errors::connection_reset) spawn_one();
    });
    boost::asio::post(io_, [done, own] { done(own); });
  }

  boost::asio::io_context& io_;
};

TEST(ParallelTask, FinishesOnceAfterTheLastSubTaskWheneverTheStopComes) {
  test::io_threads threads;
  for (int round = 0; round < 200; ++round) {
    const auto task = std::make_shared<relay>(threads.io);
    const test::outcome<error_code> finished;
    race([&](int thread) {
      if (thread == 0) task->start([task, finished](const error_code& ec) { finished(ec); });
      task->stop();
    });
    ASSERT_TRUE(finished.get().failed());
    ASSERT_EQ(task->stops, 1);
    ASSERT_EQ(task->running, 0);
  }
}

TEST(ParallelTask, KeepsTheFirstErrorAndIgnoresAStopAfterTheEnd) {
  struct two_failures : asio::parallel_task {
    explicit two_failures(boost::asio::io_context& io) : parallel_task(io) {}
    void start_tasks() override {
      add_sub_task([](const error_code&) {})(errors::connection_reset);
      add_sub_task([](const error_code&) {})(errors::broken_pipe);
    }
    void stop_tasks() override { ADD_FAILURE(); }
  };
  boost::asio::io_context io;
  two_failures task(io);
  const test::outcome<error_code> finished;
  task.start(finished);
  io.run();
  EXPECT_EQ(finished.get(), errors::connection_reset);
  task.stop();
  test::settle(io);
}

}  // namespace
}  // namespace torv::util
