#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>

#include "foundation/zu/scope_guard.hpp"
#include "src/common/error_code.hpp"
#include "tests/src/worker_manager/process_fixture.hpp"
#include "tests/support/files.hpp"

namespace torv::master::worker_manager {
namespace {

using boost::posix_time::seconds;
using testing::UnorderedElementsAre;

auto start_shell(const std::string& script, const zu::process::stdout_redirect& out,
                 const zu::process::stderr_redirect& err) {
  return boost::make_shared<zu::process::process>(
      zu::process::command{std::filesystem::path("/bin/sh"), {"-c", script}},
      zu::process::context{.std_out = out, .std_err = err, .detached_process = true});
}

std::vector<std::string> output_of(const std::string& script, bool merged) {
  const test::log_capture log;
  const auto launch = std::bind_front(start_shell, script);
  EXPECT_EQ(
      ProcessWithLogCapture(std::make_shared<OutputCapture>(), launch, merged, 7).exit_status(),
      3u);
  return log.lines();
}

TEST(OutputCapture, LogsEveryLineBeforeItReportsTheExit) {
  const std::string script = R"(echo err >&2; printf 'one\r\n\nlast'; exit 3)";
  EXPECT_THAT(output_of(script, false), UnorderedElementsAre("[6] err worker=7", "[5] one worker=7",
                                                             "[5]  worker=7", "[5] last worker=7"));
  EXPECT_THAT(output_of(script, true), testing::ElementsAre("[5] err worker=7", "[5] one worker=7",
                                                            "[5]  worker=7", "[5] last worker=7"));
}

TEST(OutputCapture, CutsALongLineIntoRecordsOf16KiB) {
  const std::string script =
      "head -c 40000 /dev/zero | tr '\\0' x; echo; head -c 16384 /dev/zero | tr '\\0' y; "
      "echo; echo; exit 3";
  const auto record = [](std::size_t size, char c) {
    return "[5] " + std::string(size, c) + " worker=7";
  };
  EXPECT_THAT(output_of(script, true),
              testing::ElementsAre(record(16384, 'x'), record(16384, 'x'), record(7232, 'x'),
                                   record(16384, 'y'), "[5]  worker=7"));
}

TEST(OutputCapture, AKillReachesTheChildThatKeepsADeadWorkersOutputOpen) {
  boost::shared_ptr<zu::process::process> shell;
  const auto launch = [&](const auto& out, const auto& err) {
    return shell = start_shell("sleep 100 & exit 3", out, err);
  };
  ProcessWithLogCapture worker(std::make_shared<OutputCapture>(), launch, false, 7);
  auto status = std::async(std::launch::async, [&] { return worker.exit_status(); });
  ASSERT_TRUE(test::eventually([&] { return shell->has_exited(); }));

  worker.kill();
  ASSERT_EQ(status.wait_for(test::patience), std::future_status::ready);
  EXPECT_EQ(status.get(), 3u);
}

/// Whether `id` names a process that has neither ended nor been killed.
bool is_running(pid_t id) {
  const std::string stat = test::read_file("/proc/" + std::to_string(id) + "/stat");
  return !stat.empty() && stat.at(stat.rfind(')') + 2) != 'Z';
}

TEST(OutputCapture, AChildThatKeepsADeadWorkersOutputOpenHoldsUpNotItsExit) {
  const struct {
    const char* name;
    std::string launch_child;
    bool runs_on;  ///< and what it prints is logged
  } cases[] = {
      {"in the worker's group, which a kill reaches", "", false},
      {"in a session of its own", "setsid ", true},
  };
  for (const auto& [name, launch_child, runs_on] : cases) {
    SCOPED_TRACE(name);
    const test::log_capture log;
    const util::filesystem::temporary_directory folder;
    const std::filesystem::path cue = folder.path() / std::filesystem::path("cue");
    const std::filesystem::path moved = folder.path() / std::filesystem::path("moved");
    // The worker exits once the child is where it is going, as one that starts a daemon would.
    const std::string script = launch_child + "sh -c 'touch " + moved.native() + "; until [ -e " +
                               cue.native() + " ]; do sleep 0.01; done; echo late' & echo $!; " +
                               "until [ -e " + moved.native() + " ]; do sleep 0.01; done; exit 3";
    ProcessWithLogCapture worker(std::make_shared<OutputCapture>(),
                                 std::bind_front(start_shell, script), false, 7);
    auto status = std::async(std::launch::async, [&] { return worker.exit_status(); });
    // Lets the child end, and with it a wait that has outlived the test.
    zu::util::scope_guard end_child([&] { test::write_file(cue, ""); });
    ASSERT_EQ(status.wait_for(test::patience), std::future_status::ready);
    EXPECT_EQ(status.get(), 3u);

    ASSERT_TRUE(test::eventually([&] { return !log.lines().empty(); }));
    const pid_t child = std::stoi(log.lines().at(0).substr(4));  // "[5] 1234 worker=7"
    end_child.invoke();
    ASSERT_TRUE(test::eventually([&] { return !is_running(child); }));
    if (runs_on) {
      EXPECT_TRUE(test::eventually([&] { return log.contains("[5] late worker=7"); }));
    } else {
      EXPECT_FALSE(log.contains("late"));
    }
  }
}

TEST(OutputCapture, TheChildrenInTheWorkersGroupEndWithIt) {
  const struct {
    const char* name;
    const char* redirect;
  } cases[] = {
      {"one that holds the output", ""},
      {"one that has let go of the output", " >/dev/null 2>&1"},
  };
  for (const auto& [name, redirect] : cases) {
    SCOPED_TRACE(name);
    const test::log_capture log;
    const std::string script = std::string("sleep 100") + redirect + " & echo $!; exit 3";
    ProcessWithLogCapture worker(std::make_shared<OutputCapture>(),
                                 std::bind_front(start_shell, script), false, 7);
    EXPECT_EQ(worker.exit_status(), 3u);
    ASSERT_TRUE(test::eventually([&] { return !log.lines().empty(); }));
    const pid_t child = std::stoi(log.lines().at(0).substr(4));  // "[5] 1234 worker=7"
    const zu::util::scope_guard end_child([&] { ::kill(child, SIGKILL); });
    EXPECT_TRUE(test::eventually([&] { return !is_running(child); }));
  }
}

/// The number of our own descriptor for the other end of the pipe that `child` writes to.
int reading_end(pid_t child, int written) {
  struct stat pipe {};
  const std::string end = "/proc/" + std::to_string(child) + "/fd/" + std::to_string(written);
  EXPECT_EQ(::stat(end.c_str(), &pipe), 0);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int ours = std::stoi(entry.path().filename());
    struct stat found {};
    if (::fstat(ours, &found) == 0 && found.st_dev == pipe.st_dev && found.st_ino == pipe.st_ino) {
      return ours;
    }
  }
  ADD_FAILURE() << "no end of the pipe of " << end;
  return -1;
}

TEST(OutputCapture, AReadErrorEndsTheCaptureOfThatStreamAloneAndIsLogged) {
  const test::log_capture log;
  zu::process::iopipe go;
  zu::file_descriptor pipe;
  const auto launch = [&](const zu::process::stdout_redirect& out,
                          const zu::process::stderr_redirect& err) {
    auto shell = boost::make_shared<zu::process::process>(
        zu::process::command{std::filesystem::path("/bin/sh"),
                             {"-c", "read go; echo more; echo still here >&2; exit 3"}},
        zu::process::context{
            .std_in = zu::process::pipe_from{&go}, .std_out = out, .std_err = err});
    // Each read of the standard output fails, since it leads to a folder now; the test holds on
    // to the pipe meanwhile.
    const int end = reading_end(shell->id(), STDOUT_FILENO);
    pipe = zu::file_descriptor(::dup(end));
    const auto folder = zu::file_descriptor::open(std::filesystem::path("/"), O_RDONLY);
    EXPECT_EQ(::dup2(folder.get(), end), end);
    return shell;
  };
  ProcessWithLogCapture worker(std::make_shared<OutputCapture>(), launch, false, 7);
  const std::string failure =
      "[4] Stopped capturing the worker's standard output: read: Is a directory [system:21] "
      "worker=7";
  ASSERT_TRUE(test::eventually([&] { return log.contains(failure); }));

  // The worker may still print there, and is not killed by it.
  go << "go" << std::endl;
  EXPECT_EQ(worker.exit_status(), 3u);
  EXPECT_THAT(log.lines(), UnorderedElementsAre("[6] still here worker=7", failure));
}

TEST(UnrulyWorker, EndsWithTheTestThatLaunchedIt) {
  const util::filesystem::temporary_directory root;
  const std::filesystem::path runtime = test::write_unruly_runtime(root.path().native());
  test::write_file(runtime / "misbehave", "hang");
  // A shell stands for the test; the worker writes its pid file once it has asked for the signal.
  zu::process::process shell(
      zu::process::command{std::filesystem::path("/bin/sh"),
                           {"-c", "\"$0\" --endpoint none --token 1 --pid-root \"$1\" & wait",
                            (runtime / "bin/zarch64/zeb_worker").native(), runtime.native()}},
      zu::process::context{});
  const std::filesystem::path pid_file = runtime / "worker_1.pid";
  ASSERT_TRUE(test::eventually([&] { return test::read_file(pid_file).ends_with('\n'); }));
  const pid_t worker = std::stoi(test::read_file(pid_file));
  ASSERT_TRUE(is_running(worker));

  ::kill(shell.id(), SIGKILL);
  EXPECT_EQ(shell.exit_status(), 128u + SIGKILL);
  EXPECT_TRUE(test::eventually([&] { return !is_running(worker); }));
  if (is_running(worker)) ::kill(worker, SIGKILL);
}

class Factory : public ProcessFixture {
 protected:
  /// Yields the worker's token, or the error's text.
  test::outcome<std::string> start(const boost::function<void()>& afterwards = [] {}) {
    test::outcome<std::string> result;
    factory->make_process([=](const boost::system::error_code& ec, const worker_process_ptr& made) {
      afterwards();
      result(ec ? ec.message() : std::to_string(made->token));
    });
    return result;
  }

  void await_refusal(std::uint64_t token, pid_t from, const std::string& why) {
    await("[3] Refused the token of worker-" + std::to_string(token) + " from process " +
          std::to_string(from) + ", which " + why);
  }

  void expect_killed(std::uint64_t token) {
    EXPECT_EQ(worker(token).process->exit_status(), 128u + SIGKILL);
  }
};

TEST_F(Factory, PairsConnectionsWithProcessesByTokenAndDropsStrangers) {
  const auto first = start(), second = start();
  worker(2).peer.connect(worker(1).arguments.endpoint());
  worker(2).peer.expect<worker_protocol::GetToken>();
  worker(2).peer.send_token(99);
  EXPECT_TRUE(worker(2).peer.at_end());

  worker(2).introduce();
  EXPECT_EQ(first.get(), "2");
  worker(1).introduce();
  EXPECT_EQ(second.get(), "1");
  test::write_file(root.path() / std::filesystem::path("worker_1.pid"), "gone with the process");
}

TEST_F(Factory, TakesATokenOnlyFromTheProcessLaunchedWithIt) {
  const auto first = start(), second = start();
  // A process that the factory has not launched, this one, and one launched with another token.
  test::worker_peer stranger;
  stranger.connect(worker(1).arguments.endpoint());
  stranger.expect<worker_protocol::GetToken>();
  stranger.send_token(1);
  EXPECT_TRUE(stranger.at_end());
  worker(2).connect();
  worker(2).peer.send_token(1);
  EXPECT_TRUE(worker(2).peer.at_end());
  await("[3] Refused the token of worker-1 from process ", 2);
  EXPECT_FALSE(first.ready());

  worker(1).introduce();
  EXPECT_EQ(first.get(), "1");
  worker(2).introduce();
  EXPECT_EQ(second.get(), "2");
}

// The worker leads a session of its own, whose group no process of another session can join.
TEST_F(Factory, RefusesAStrangerThatTriesToJoinAWaitingWorkersGroup) {
  // A process of the master's session, which has read the waiting worker's command line.
  const auto first = start();
  puppet& stranger = started_by_test(9, worker(1).arguments.endpoint());
  stranger.join(worker(1).process->id());
  stranger.connect();
  EXPECT_NE(::getpgid(stranger.reader), worker(1).process->id());
  stranger.peer.send_token(1);
  EXPECT_TRUE(stranger.peer.at_end());
  await_refusal(1, stranger.reader, "is neither that worker nor of its group");

  worker(1).introduce();
  EXPECT_EQ(first.get(), "1");
}

TEST_F(Factory, RefusesADeadWorkersChildThatTriesToJoinTheNextWorkersGroup) {
  const auto first = start();
  worker(1).introduce();
  EXPECT_EQ(first.get(), "1");
  // In a group of its own, which the kill of the worker's group misses.
  const pid_t child = worker(1).leave_a_child();
  const zu::util::scope_guard end_child([child] { ::kill(child, SIGKILL); });
  worker(1).process->kill();

  const auto second = start();
  worker(1).join(worker(2).process->id());
  worker(1).connect(worker(2).arguments.endpoint());
  EXPECT_NE(::getpgid(child), worker(2).process->id());
  worker(1).peer.send_token(2);
  EXPECT_TRUE(worker(1).peer.at_end());
  await_refusal(2, child, "is neither that worker nor of its group");

  worker(2).introduce();
  EXPECT_EQ(second.get(), "2");
}

TEST_F(Factory, TakesNoConnectionMadeBeforeTheLaunchOfTheWorkerWhoseTokenItPresents) {
  // A process that connects while a start waits, and that the next start launches, as if the
  // system had handed its id to that worker once it had ended.
  const auto first = start();
  puppet& early = started_by_test(2, worker(1).arguments.endpoint());
  early.connect();
  const auto second = start();
  ASSERT_TRUE(test::eventually([&] { return clock.pending().size() == 2; }));  // both launched
  early.peer.send_token(2);
  EXPECT_TRUE(early.peer.at_end());
  await_refusal(2, early.reader, "connected before that worker was started");

  // The same process on a connection that it has made since.
  worker(2).introduce();
  EXPECT_EQ(first.get(), "2");
  worker(1).introduce();
  EXPECT_EQ(second.get(), "1");

  // Once no start waits, nothing listens, where a connection could wait for a later launch.
  const auto folder = std::filesystem::path(worker(1).arguments.endpoint()).parent_path();
  EXPECT_TRUE(test::eventually([&] { return std::filesystem::is_empty(folder); }));
}

TEST_F(Factory, AnExitOnStartupFailsOneStartAndNotTheNext) {
  test::outcome<test::outcome<std::string>> retry;
  // From inside the handler, so that the retry meets the accept that has just been abandoned.
  const auto first = start([&] { retry(start()); });
  test::write_file(root.path() / std::filesystem::path(".worker_1.pid.77"), "half written");
  worker(1).exit();
  EXPECT_EQ(first.get(), "process exited unexpectedly");
  await("[4] Worker 1 exited on startup, exit status = 143(read exit code result = Success)");

  // The same while it is being asked for its token, on a connection that stays open.
  worker(2).connect();
  worker(2).exit();
  EXPECT_EQ(retry.get().get(), "process exited unexpectedly");
  EXPECT_TRUE(worker(2).peer.at_end());

  const auto third = start();
  worker(3).introduce();
  EXPECT_EQ(third.get(), "3");
  EXPECT_FALSE(log.contains("error"));
}

TEST_F(Factory, AConnectionThatFailsOrStaysSilentHoldsUpNoOtherStart) {
  const auto first = start(), second = start(), third = start();
  worker(1).connect();  // and never answers
  worker(2).connect();
  worker(2).peer.close();
  await("get_token error");
  worker(3).introduce();
  EXPECT_EQ(first.get(), "3");
  EXPECT_FALSE(second.ready() || third.ready());
  EXPECT_FALSE(worker(1).process->has_exited() || worker(2).process->has_exited());

  // The deadline blames those two alone, and lets go of the silent connection once none waits.
  ASSERT_TRUE(test::eventually([&] { return clock.pending().size() == 2; }));
  clock.advance(seconds(20));
  EXPECT_THAT((std::array{second.get(), third.get()}), testing::Each("Connection timed out"));
  expect_killed(1);
  expect_killed(2);
  await("[4] Worker 1 has not connected back within 20 seconds; killing it");
  await("[4] Worker 2 has not connected back within 20 seconds; killing it");
  EXPECT_FALSE(log.contains("Worker 3 has not"));
  EXPECT_TRUE(worker(1).peer.at_end());

  const auto fourth = start();
  worker(4).introduce();
  EXPECT_EQ(fourth.get(), "4");
}

TEST_F(Factory, KillsAWorkerThatHasNotPresentedItsTokenWithinTwentySeconds) {
  const auto deadlines = [this](std::size_t count) {
    ASSERT_TRUE(test::eventually([&] { return clock.pending().size() == count; }));
  };
  const auto silent = start();
  deadlines(1);
  clock.advance(seconds(19));
  const auto mute = start();
  deadlines(2);
  clock.advance(seconds(1));
  EXPECT_EQ(silent.get(), "Connection timed out");
  expect_killed(1);
  await("[4] Worker 1 has not connected back within 20 seconds; killing it");

  // One that has connected, and is being asked, leaves nothing behind in the accept.
  worker(2).connect();
  clock.advance(seconds(19));
  EXPECT_EQ(mute.get(), "Connection timed out");
  EXPECT_TRUE(worker(2).peer.at_end());
  expect_killed(2);

  const auto third = start();
  worker(3).introduce();
  EXPECT_EQ(third.get(), "3");
}

TEST_F(Factory, ReportsALaunchThatFailsAndStartsNothingAfterItsShutDown) {
  launches_to_fail = 1;
  EXPECT_EQ(start().get(), "process creation error");
  await("[4] Error creating worker-1: no such program");

  const auto pending = start();
  factory->shut_down_acceptor();
  EXPECT_EQ(pending.get(), "Operation canceled");
  expect_killed(2);
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
  start().get();
  await("[3] Invalid endpoint retrieved for worker-3: ");
}

}  // namespace
}  // namespace torv::master::worker_manager
