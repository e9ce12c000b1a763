#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <boost/json/parse.hpp>
#include <gmock/gmock.h>

#include "tests/end_to_end/probed_instance.hpp"
#include "tests/support/archives.hpp"
#include "tests/support/files.hpp"
#include "tests/support/probe/calls.hpp"
#include "tests/support/unruly_worker/unruly_runtime.hpp"
#include "tests/support/wait.hpp"

namespace torv::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

struct Workers : testing::Test {
  /// A runtime whose worker is a shell script, in which $NATIVE is the real one.
  fs::path scripted_runtime(const std::string& script) {
    const fs::path native = native_runtime() / "bin/zarch64/zeb_worker";
    write_runtime(server.path("scripted"), "1.0", "NATIVE='" + native.native() + "'\n" + script);
    return server.path("scripted");
  }

  /// A copy of the native runtime as version 2.0, for which the probe is deployed as "newer".
  fs::path second_runtime() {
    fs::path second = server.path("second");
    fs::create_directory(second);
    for (const char* part : {"bin", "lib"}) {
      fs::copy(native_runtime() / part, second / part, fs::copy_options::recursive);
    }
    write_file(second / "VERSION", "2.0\n");
    const fs::path library = probe_archive(2).replace_extension(".contents") / "libprobe.so";
    write_file(server.path("auto_deploy/newer.zpk"),
               make_zip({{"manifest.json", R"({"runtime": "2.0", "library": "libprobe.so"})"},
                         {"libprobe.so", read_file(library)}}));
    return second;
  }

  probed_instance server;
};

TEST_F(Workers, AFunctionThatFailsCostsOneCall) {
  server.start_with_workers(1);
  const std::string first = server.call("pid");
  EXPECT_EQ(read_file(server.path("pids/worker_1.pid")), first + '\n');
  EXPECT_EQ(server.call("echo", "checked", "zeb_check_1_0"), "checked");

  EXPECT_THAT(server.call("throw", "no good"), StartsWith(R"(error: message: "no good")"));
  EXPECT_EQ(server.call("missing"), "404 Function not found.");
  EXPECT_EQ(server.call("incomplete"), "500 Function return type not supported.");
  EXPECT_EQ(server.call("pid"), first);

  EXPECT_THAT(server.call("crash"), StartsWith("500"));
  EXPECT_EQ(server.call("echo", "next"), "next");
  EXPECT_THAT(server.log(), HasSubstr("Worker 1 exited unexpectedly with code 139"));
  EXPECT_FALSE(exists(server.path("pids/worker_1.pid")));
}

TEST_F(Workers, OneThatIsKilledWhileIdleIsReplacedAndWhatItPrintsIsLogged) {
  server.start_with_workers(1);
  ::kill(std::stoi(server.call("pid")), SIGKILL);
  server.wait_for_log("Worker 2 started (replacing worker 1)");

  server.call("print", "hello");
  server.wait_for_log("[5] out: hello worker=2\n");
  server.wait_for_log("[6] err: hello worker=2\n");
}

TEST_F(Workers, MayBeTheChildOfAProgramThatTheMasterStarts) {
  server.start({"--vtx-root", scripted_runtime(R"("$NATIVE" "$@")"), "--num-workers", "1"});
  EXPECT_EQ(server.call("echo", "from the group"), "from the group");
}

TEST_F(Workers, OneThatDiesAtStartUpFailsTheStart) {
  const auto runtime =
      scripted_runtime(R"([ "$4" = 2 ] && echo no licence && exit 3; exec "$NATIVE" "$@")");
  EXPECT_EQ(server.run({"--vtx-root", runtime, "--num-workers", "3"}), 1u);
  EXPECT_THAT(server.log(),
              testing::AllOf(HasSubstr("[5] no licence"),
                             HasSubstr("Worker 2 exited on startup, exit status = 3")));
}

TEST_F(Workers, ReplacementsThatFailAreTriedLessOftenAndCallsFailMeanwhile) {
  const fs::path mended = server.path("mended");
  server.start({"--vtx-root", scripted_runtime("[ $4 = 1 ] || [ -e '" + mended.native() +
                                               R"(' ] || exit 3; exec "$NATIVE" "$@")")});
  EXPECT_THAT(server.call("crash"), StartsWith("500"));
  server.wait_for_log("Next attempt to replace worker 1 in 00:00:00.200000");
  EXPECT_EQ(server.call("echo", "refused"),
            "500 the requested worker pool is currently unavailable");

  write_file(mended, "");
  EXPECT_TRUE(eventually([&] { return server.call("echo", "patient") == "patient"; }));
  EXPECT_THAT(server.log(), HasSubstr("started (replacing worker 1)"));
}

TEST_F(Workers, AReplacementThatFailsWhileOthersStartFailsNoWaitingCall) {
  const std::string once = server.path("once").native(), hold = server.path("hold").native();
  // The first start to take `once` exits; the others wait while `hold` is there.
  const auto runtime = scripted_runtime("ONCE='" + once + "' HOLD='" + hold + "'\n" +
                                        R"(mv "$ONCE" "$ONCE.taken" 2>/dev/null && exit 3
while [ -e "$HOLD" ]; do sleep 0.01; done
exec "$NATIVE" "$@")");
  server.start({"--vtx-root", runtime, "--num-workers", "4", "--profile", "on:requests"});
  server.wait_for_log("Worker 4 started");

  // The first replacement fails, and the others start only once a call waits.
  write_file(once, "");
  write_file(hold, "");
  for (int worker = 1; worker <= 4; ++worker) {
    ::kill(std::stoi(read_file(server.path("pids/worker_" + std::to_string(worker) + ".pid"))),
           SIGKILL);
  }
  server.wait_for_log("Restarting worker", 4);  // none is leased any more
  server.wait_for_log("Restart failed");
  auto call = std::async(std::launch::async, [&] { return server.call("echo", "waited"); });
  server.wait_for_log("Request arrived and was placed in the queue.");
  fs::remove(hold);
  EXPECT_EQ(call.get(), "waited");
}

TEST_F(Workers, ARedeploymentLetsTheRunningCallFinishAndThenClearsUp) {
  server.start_with_workers(2);
  held_call running(server);
  const std::string maps = "/proc/" + std::to_string(running.worker()) + "/maps";
  const std::string old_directory = server.deploy_directories().at(0);
  EXPECT_EQ(server.call("version"), "1");

  server.deploy(2);
  EXPECT_TRUE(eventually([&] { return server.call("version") == "2"; }));
  EXPECT_THAT(read_file(maps), HasSubstr(old_directory));
  EXPECT_EQ(running.release(), "released");
  EXPECT_TRUE(eventually([&] {
    return server.deploy_directories().size() == 1 &&
           read_file(maps).find(old_directory) == std::string::npos;
  }));
}

TEST_F(Workers, AreRecycledByAge) {
  server.start_with_workers(1, {"--worker-restart-interval", "1s"});
  const std::string first = server.call("pid");
  server.wait_for_log("Worker 2 started");
  EXPECT_NE(server.call("pid"), first);
  EXPECT_THAT(server.log(), HasSubstr("Worker 1 exited with code 0"));
}

TEST_F(Workers, AreRecycledByMemory) {
  server.start_with_workers(
      1, {"--worker-restart-memory-limit", "200M", "--worker-memory-check-interval", "20ms"});
  const std::string small = server.call("pid");
  EXPECT_EQ(server.call("grow", "200"), small);
  server.wait_for_log("Worker 2 started");
  EXPECT_NE(server.call("pid"), small);
  EXPECT_THAT(server.log(), HasSubstr("has remained over threshold of 209715200"));
}

TEST_F(Workers, AStopLetsARunningFunctionFinish) {
  server.start_with_workers(1);
  held_call running(server);
  auto stopped = std::async(std::launch::async, [&] { return server.control("stop"); });
  server.wait_for_log("Waiting for worker 1 to finish pending activity");
  EXPECT_EQ(::kill(running.worker(), 0), 0);

  running.release();
  EXPECT_THAT(stopped.get(), StartsWith("0 "));
  EXPECT_EQ(server.wait_for_exit(), 0u);
  EXPECT_THAT(server.log(), HasSubstr("Worker 1 exited with code 0"));
}

TEST_F(Workers, AKilledMasterLeavesNoOrphanAndStartsAgain) {
  server.start_with_workers(2);
  const held_call running(server);
  server.master().kill();
  EXPECT_EQ(server.wait_for_exit(), zu::process::process::killed_by_signal + SIGKILL);

  // Nothing removes a killed master's socket folder.
  for (const auto& entry : fs::directory_iterator(server.path("tmp"))) fs::remove_all(entry);
  server.start_with_workers(2);
  EXPECT_EQ(server.call("echo", "again"), "again");
}

TEST_F(Workers, InWaitModeCallsWaitForOneThatIsStartedByHand) {
  server.start_with_workers(1, {"--wait-mode"});
  const std::string announcement = "Listening for connection on endpoint ";
  std::string endpoint = server.out().substr(server.out().find(announcement) + announcement.size());
  endpoint.resize(endpoint.find('\n'));

  auto answer = std::async(std::launch::async, [&] { return server.call("pid"); });
  // ThreadSanitizer's pause at the exit would use up the time that a worker has after a hang-up.
  zu::process::process worker(
      {native_runtime() / "bin/zarch64/zeb_worker", {"--endpoint", endpoint, "--token", "1"}},
      {.environment = {"TSAN_OPTIONS=atexit_sleep_ms=0"}});
  EXPECT_EQ(answer.get(), std::to_string(worker.id()));
  server.stop();
  EXPECT_EQ(worker.exit_status(), 0u);
}

TEST_F(Workers, InWaitModeAStopFailsTheCallsThatWait) {
  server.start_with_workers(1, {"--wait-mode", "--profile", "on:requests"});
  auto answer = std::async(std::launch::async, [&] { return server.call("pid"); });
  server.wait_for_log("Request arrived");
  server.stop();
  EXPECT_THAT(server.log(), HasSubstr("tried to allocate a worker while server is shutting down"));
}

TEST_F(Workers, EachRuntimeServesItsOwnArchivesFromWorkersStartedOnDemand) {
  const fs::path second = second_runtime();
  server.start_with_workers(2, {"--vtx-root", second, "--queue-time-trigger", "10ms"});
  EXPECT_THAT(server.children(), testing::IsEmpty());
  const auto runtimes =
      boost::json::parse(http_client(server.port()).call(get_request("/control/vtx_list")).body);
  EXPECT_EQ(runtimes.at(1),
            (boost::json::value{{"id", 2}, {"root", second.native()}, {"version", "2.0"}}));

  EXPECT_THAT(server.call("worker", "", "newer"), StartsWith(second));
  EXPECT_EQ(server.children().size(), 1u);
  const held_call occupying(server);
  EXPECT_THAT(server.call("worker"), StartsWith(native_runtime()));
  EXPECT_EQ(server.children().size(), 3u);
}

TEST_F(Workers, ClientsPipelineCallsOfBothFramingsToTwoRuntimesThroughOnePlace) {
  server.start_with_workers(1, {"--vtx-root", second_runtime()});
  const auto run_client = [&](int number) {
    const auto text = [](int i) {
      return std::string(i % 5 == 0 ? 300000 : 9, static_cast<char>('a' + i % 26));
    };
    std::string requests;
    for (int i = number; i < 100; ++i) {
      const char* const target = i % 2 == 0 ? "/probe/echo" : "/newer/echo";
      const std::string body = params_with(text(i));
      requests += i % 3 == 0 ? chunked_request(target, body) : post_request(target, body);
    }
    http_client client(server.port());
    client.pipeline(requests);
    for (int i = number; i < 100; ++i) ASSERT_TRUE(answer_in(client.receive()) == text(i)) << i;
  };
  std::vector<std::jthread> clients;
  for (int number = 0; number < 4; ++number) clients.emplace_back(run_client, number);
}

/// The body of a call to the unruly worker, or else its status and reason.
std::string unruly_call(const instance& server, const std::string& function,
                        const std::string& body) {
  const auto reply = http_client(server.port()).call(post_request("/probe/" + function, body));
  return reply.status == 200 ? reply.body : reply.summary();
}

TEST(UnrulyWorkers, OneThatRepliesUnaskedIsReplacedAndNoClientGetsItsStrayReply) {
  const struct {
    std::string function;
    std::string sent;  ///< what the worker prints once it has sent the stray reply
    testing::Matcher<std::string> next;
  } cases[] = {
      {"twice", "", "next"},
      // Found only when the next call is made, which then goes to the replacement.
      {"later", "sent a stray reply", "next"},
  };
  for (const auto& [function, sent, next] : cases) {
    SCOPED_TRACE(function);
    probed_instance server;
    server.start({"--vtx-root", write_unruly_runtime(server.path("unruly")), "--num-workers", "1"});
    EXPECT_EQ(unruly_call(server, function, "first"), "first");
    if (!sent.empty()) server.wait_for_log(sent);
    EXPECT_THAT(unruly_call(server, "echo", "next"), next);
    server.wait_for_log("Worker 2 started (replacing worker 1)");
    EXPECT_EQ(unruly_call(server, "echo", "last"), "last");
  }
}

/// Whether the process has ended, reaped or not: its descriptors are closed.
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  return !std::getline(stat, fields) || fields.substr(fields.rfind(')') + 2, 1) == "Z";
}

TEST(UnrulyWorkers, ACallThatMeetsAWorkerThatHasJustEndedGoesToTheNext) {
  probed_instance server;
  server.start({"--vtx-root", write_unruly_runtime(server.path("unruly")), "--num-workers", "1",
                "--profile", "on:requests"});
  enum class end { quits_before_the_call, killed_while_idle, quits_as_the_call_waits };
  // The worker's end may be seen before the call, or only once the call's request has failed to
  // leave or been left unread.
  int worker = 1;
  for (const end how :
       {end::quits_before_the_call, end::killed_while_idle, end::quits_as_the_call_waits,
        end::quits_before_the_call, end::killed_while_idle, end::quits_as_the_call_waits}) {
    SCOPED_TRACE(worker);
    // The worker writes its file as it starts, which may be as the pool already leases it.
    const fs::path pid_file = server.path("pids/worker_" + std::to_string(worker) + ".pid");
    std::string pid;
    ASSERT_TRUE(eventually([&] { return (pid = read_file(pid_file)).ends_with('\n'); }));
    const pid_t process = std::stoi(pid);
    std::future<std::string> waiting;
    if (how == end::killed_while_idle) ::kill(process, SIGKILL);
    if (how == end::quits_before_the_call) {
      EXPECT_EQ(unruly_call(server, "quits", "first"), "first");
    }
    if (how == end::quits_as_the_call_waits) {
      auto quits =
          std::async(std::launch::async, [&] { return unruly_call(server, "quits", "1"); });
      server.wait_for_log("Request started executing on worker " + std::to_string(worker));
      waiting = std::async(std::launch::async, [&] { return unruly_call(server, "echo", "next"); });
      EXPECT_EQ(quits.get(), "1");
    }
    if (how != end::quits_as_the_call_waits) {
      ASSERT_TRUE(eventually([&] { return has_ended(process); }));
      waiting = std::async(std::launch::async, [&] { return unruly_call(server, "echo", "next"); });
    }
    EXPECT_EQ(waiting.get(), "next");
    ++worker;
  }
}

TEST(UnrulyWorkers, AStrayReplyWhileACallWaitsForItsBodyFailsThatCallAloneOnceItHasLeft) {
  const struct {
    const char* name;
    std::size_t sent;  ///< bytes of the body that go with the head, before the stray
    const char* cue;   ///< the stray's form
  } cases[] = {
      {"while the rest of the body is on its way", 1, "whole"},
      {"the start of a reply, while the rest of the body is on its way", 1, "partial"},
      // The request is held back, and the call goes to the next worker with its body.
      {"while its request waits for the body", 0, "whole"},
  };
  for (const auto& [name, sent, cue] : cases) {
    SCOPED_TRACE(name);
    probed_instance server;
    const fs::path runtime = write_unruly_runtime(server.path("unruly"));
    server.start({"--vtx-root", runtime, "--num-workers", "1", "--profile", "on:requests"});
    EXPECT_EQ(unruly_call(server, "oncue", "first"), "first");

    // The call has its worker, and what it has of its body has left, when the stray reply comes.
    // The answer doesn't wait for the rest: it is whatever the master made of the stray.
    http_client slow(server.port());
    const std::string request = post_request("/probe/echo", "second");
    const std::size_t body = request.find("\r\n\r\n") + 4 + sent;
    slow.send(request.substr(0, body));
    server.wait_for_log("Request started executing on worker 1", 2);
    write_file(runtime / "cue.new", cue);
    fs::rename(runtime / "cue.new", runtime / "cue");
    if (sent == 0) {
      server.wait_for_log("sent a stray reply");
      slow.send(request.substr(body));
      const auto answer = slow.receive();
      EXPECT_EQ(answer.status, 200u);
      EXPECT_EQ(answer.body, "second");
    } else {
      EXPECT_THAT(slow.receive().summary(), StartsWith("500"));
      slow.send(request.substr(body));
    }

    server.wait_for_log("Worker 2 started (replacing worker 1)");
    EXPECT_EQ(unruly_call(server, "echo", "last"), "last");
  }
}

TEST(UnrulyWorkers, OneThatConnectsAndNeverAnswersHoldsUpNoOtherStart) {
  probed_instance server;
  const fs::path runtime = write_unruly_runtime(server.path("unruly"));
  server.start({"--vtx-root", runtime, "--num-workers", "4"});
  server.wait_for_log("Worker 4 started");

  // The first replacement to start connects and stays silent.
  write_file(runtime / "misbehave", "silent");
  for (int worker = 1; worker <= 4; ++worker) {
    const std::string pid =
        read_file(server.path("pids/worker_" + std::to_string(worker) + ".pid"));
    ::kill(std::stoi(pid), SIGKILL);
  }
  server.wait_for_log("started (replacing worker", 3);
  EXPECT_TRUE(exists(runtime / "misbehave.taken"));
  for (const char* body : {"one", "two", "three", "four"}) {
    EXPECT_EQ(unruly_call(server, "echo", body), body);
  }
  // All before the silent start has met its deadline.
  EXPECT_THAT(server.log(), testing::Not(HasSubstr("has not connected back")));
}

TEST(UnrulyWorkers, AChildThatKeepsADeadWorkersOutputOpenHoldsUpNeitherCallsNorTheStop) {
  const struct {
    std::string body;
    bool runs_on;  ///< out of the reach of the master's kill
  } cases[] = {
      {"setsid", true},
      {"in the worker's group, with the connection", false},
  };
  for (const auto& [body, runs_on] : cases) {
    SCOPED_TRACE(body);
    probed_instance server;
    server.start({"--vtx-root", write_unruly_runtime(server.path("unruly")), "--num-workers", "1"});
    EXPECT_EQ(unruly_call(server, "orphan", body), body);
    const std::string orphan = "[5] orphan ";
    server.wait_for_log(orphan);
    const std::string log = server.log();
    const pid_t child = std::stoi(log.substr(log.find(orphan) + orphan.size()));

    // The calls that meet the dead worker fail, until its replacement serves.
    EXPECT_TRUE(eventually([&] { return unruly_call(server, "echo", "next") == "next"; }));
    EXPECT_THAT(server.log(), HasSubstr("Worker 1 exited unexpectedly with code 3"));
    EXPECT_THAT(server.control("stop"), StartsWith("0"));
    ASSERT_TRUE(eventually([&] { return server.master().has_exited(); }));
    // The child that has left the worker's group still holds the output as the master ends.
    EXPECT_EQ(std::ranges::count(server.children(), child), runs_on ? 1 : 0);
    if (runs_on) ::kill(child, SIGKILL);
    EXPECT_EQ(server.wait_for_exit(), 0u);
  }
}

TEST(UnrulyWorkers, AChildThatKeepsOnlyADeadWorkersConnectionOpenHoldsUpNeitherItsCallNorTheStop) {
  probed_instance server;
  server.start({"--vtx-root", write_unruly_runtime(server.path("unruly")), "--num-workers", "1"});
  // The worker exits during the call, and its output ends with it: the client may hear of the
  // exit before the output has been logged.
  EXPECT_THAT(unruly_call(server, "vanish", "first"), StartsWith("500"));
  const std::string orphan = "[5] orphan ";
  server.wait_for_log(orphan);
  const std::string log = server.log();
  const pid_t child = std::stoi(log.substr(log.find(orphan) + orphan.size()));

  EXPECT_TRUE(eventually([&] { return unruly_call(server, "echo", "next") == "next"; }));
  EXPECT_THAT(server.control("stop"), StartsWith("0"));
  ASSERT_TRUE(eventually([&] { return server.master().has_exited(); }));
  ::kill(child, SIGKILL);
  EXPECT_EQ(server.wait_for_exit(), 0u);
}

/// The children that the unruly worker has announced with "orphan PID", which the test ends.
class announced_orphans {
 public:
  explicit announced_orphans(const instance& server) : server_(server) {}
  announced_orphans(const announced_orphans&) = delete;
  ~announced_orphans() {
    for (const pid_t child : all()) ::kill(child, SIGKILL);
  }

  std::vector<pid_t> all() const {
    const std::string log = server_.log(), mark = "[5] orphan ";
    std::vector<pid_t> found;
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
      found.push_back(std::stoi(log.substr(at + mark.size())));
    }
    return found;
  }

 private:
  const instance& server_;
};

TEST(UnrulyWorkers, NoCallIsHandedToAWorkerOnceItsExitHasBeenSeen) {
  probed_instance server;
  server.start({"--vtx-root", write_unruly_runtime(server.path("unruly")), "--num-workers", "1"});
  const announced_orphans child(server);
  // The worker exits without an answer, and its child answers for it, 0.3 s later, on the
  // connection that it keeps, while it holds the worker's output too.
  EXPECT_THAT(unruly_call(server, "mimic", "first"), testing::Not("a child"));
  EXPECT_TRUE(eventually([&] {
    const std::string answer = unruly_call(server, "echo", "next");
    EXPECT_NE(answer, "a child");
    return answer == "next";
  }));
  EXPECT_THAT(server.log(), HasSubstr("Worker 1 exited unexpectedly with code 0"));
}

TEST(UnrulyWorkers, WhatDeadWorkersLeaveCostsTheMasterAFewDescriptorsAndNoThread) {
  probed_instance server;
  server.start({"--vtx-root", write_unruly_runtime(server.path("unruly")), "--num-workers", "1"});
  const announced_orphans daemons(server);
  EXPECT_EQ(unruly_call(server, "echo", "first"), "first");
  const auto count = [&](const char* what) {
    const fs::path folder = "/proc/" + std::to_string(server.master().id()) + '/' + what;
    return std::distance(fs::directory_iterator(folder), {});
  };
  const auto threads = count("task"), descriptors = count("fd");

  // Each call leaves a daemon that holds the output of a worker that has exited.
  const int rounds = 40;
  for (int round = 1; round <= rounds; ++round) {
    EXPECT_EQ(unruly_call(server, "orphan", "setsid"), "setsid");
    server.wait_for_log("started (replacing worker", round);
  }
  EXPECT_EQ(unruly_call(server, "echo", "last"), "last");
  EXPECT_EQ(daemons.all().size(), rounds);
  EXPECT_TRUE(eventually([&] { return count("task") <= threads + 2; })) << count("task");
  // The worker's connection too, which the master lets go of only when its exit has been told.
  EXPECT_TRUE(eventually([&] { return count("fd") <= descriptors + std::ptrdiff_t{16}; }))
      << count("fd");
  EXPECT_THAT(server.log(), HasSubstr("of exited worker 1, which is no longer logged: at most 16 "
                                      "outputs of exited workers are held open"));
}

TEST(UnrulyWorkers, OnlyAProcessThatTheMasterStartedBecomesItsWorker) {
  probed_instance server;
  server.start({"--vtx-root", write_unruly_runtime(server.path("unruly")), "--num-workers", "1"});
  const announced_orphans impostor(server);
  // Once the worker has exited, it connects where the master listens for the replacement, and
  // presents the replacement's token first.
  EXPECT_EQ(unruly_call(server, "impostor", "first"), "first");
  server.wait_for_log("Worker 2 started (replacing worker 1)");
  EXPECT_EQ(unruly_call(server, "echo", "next"), "next");
  EXPECT_THAT(server.log(), HasSubstr("[3] Refused the token of worker-2 from process "));
}

}  // namespace
}  // namespace torv::test
