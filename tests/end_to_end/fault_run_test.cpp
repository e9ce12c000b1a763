// The whole server under load, while everything that can go wrong does. ZEB_FAULT_SECONDS sets the
// length of a run; the default just covers two scans of the auto-deploy folder.

#include <csignal>
#include <list>
#include <mutex>
#include <random>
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
using std::chrono::milliseconds;

constexpr int worker_count = 4;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool memory_is_comparable = false;  // a sanitizer holds on to what is freed
#else
constexpr bool memory_is_comparable = true;
#endif

std::size_t below(std::size_t limit) {
  thread_local std::mt19937 random(std::random_device{}());
  return random() % limit;
}

/// Repeats `step` on a thread of its own, until it is destroyed.
std::jthread repeat(std::function<void()> step) {
  return std::jthread([step](const std::stop_token& stop) {
    try {
      while (!stop.stop_requested()) step();
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();  // such as a call that was left hanging
    }
  });
}

/// Clients that check every reply against their own request.
class load {
 public:
  explicit load(const instance& server) : ports_{server.port("http"), server.port("https")} {}

  void add_clients(int count) {
    while (count-- > 0) threads_.push_back(repeat([this] { converse(1 + below(20)); }));
  }
  void add_rude_clients(int count) {
    // They wait for an answer in between, or they could fill the queue faster than it empties.
    while (count-- > 0) threads_.push_back(repeat([this] { hang_up_somewhere(), converse(1); }));
  }
  void finish() {
    for (std::jthread& thread : threads_) thread.request_stop();
    threads_.clear();
  }
  /// Conversations under way go on, but once this returns no client connects. The server's ports
  /// are free once it stops listening, and another program may take one and answer in its place.
  void stop_connecting() {
    const std::lock_guard lock(connecting_mutex_);
    connecting_ = false;
  }

  std::atomic<std::int64_t> answered = 0;
  std::atomic<std::int64_t> failed = 0;
  /// Of those, the calls that failed on a write to a worker whose end had closed: one that no
  /// worker read fails so only once its last start has too, the others once part of the body left.
  std::atomic<std::int64_t> broken_pipes = 0;

 private:
  /// No two alike. Most fit a buffer, some a socket, and a few neither.
  std::string make_text() {
    const std::size_t size = below(below(20) == 0 ? 600'000 : below(4) == 0 ? 40'000 : 200);
    const unsigned number = ++texts_made_;
    return std::to_string(number) + pattern(size, number);
  }

  static std::string request_for(const std::string& text) {
    const std::string body = params_with(text);
    return below(3) == 0 ? chunked_request("/probe/echo", body, 100 + below(20'000))
                         : post_request("/probe/echo", body);
  }

  std::optional<http_client> connect() {
    if (auto client = connect_unless_stopped()) return client;
    pause();
    return std::nullopt;
  }

  /// The check and the connect are one step under the lock that `stop_connecting` takes, so that a
  /// client that passed the check can't connect after the stop. Connects take turns meanwhile.
  std::optional<http_client> connect_unless_stopped() {
    const std::lock_guard lock(connecting_mutex_);
    if (!connecting_) return std::nullopt;
    try {
      return below(2) == 0 ? http_client(ports_[0]) : http_client(ports_[1], tls_options());
    } catch (const boost::system::system_error&) {
      ++failed;
      return std::nullopt;
    }
  }

  /// After a failure, as a real client would: while no worker can start, the server refuses calls
  /// far faster than it answers them, and the count of failures would tell how fast, not how long.
  static void pause() { std::this_thread::sleep_for(milliseconds(50)); }

  void converse(std::size_t rounds) {
    std::optional<http_client> client = connect();
    while (client && rounds-- > 0) {
      std::vector<std::string> texts(below(4) == 0 ? 2 + below(5) : 1);
      for (std::string& text : texts) client->pipeline(request_for(text = make_text()));
      for (const std::string& text : texts) {
        const http_reply reply = client->receive();
        ++(reply.status == 200 ? answered : failed);
        if (reply.summary().starts_with("500 Broken pipe")) ++broken_pipes;
        if (reply.status != 200) pause();
        if (reply.status == 0) return;  // broken off, and visibly so
        if (reply.status != 500) {
          ASSERT_TRUE(answer_in(reply) == text) << "a wrong reply: " << reply.summary();
        }
      }
    }
  }

  void hang_up_somewhere() {
    std::optional<http_client> client = connect();
    if (!client) return;
    const std::string requests = request_for(make_text()) + request_for(make_text());
    client->pipeline(requests.substr(0, below(2) == 0 ? below(requests.size()) : requests.size()));
    std::this_thread::sleep_for(std::chrono::microseconds(below(5000)));
    if (below(2) == 0) client->reset();
  }

  const unsigned short ports_[2];
  std::mutex connecting_mutex_;
  bool connecting_ = true;
  std::atomic<unsigned> texts_made_ = 0;
  std::vector<std::jthread> threads_;
};

struct FaultRun : testing::Test {
  /// The native runtime, whose workers misbehave at their start while the file `misbehave` in the
  /// instance says how: they exit, never connect, connect and never answer, print a long line,
  /// answer a call before its body has all come, or leave behind a child in a session of its own
  /// that holds their output for longer than they live; or, at their first call, answer and exit
  /// at once, send a second reply behind the first, or exit and leave a child in a session of its
  /// own that keeps the connection and answers in their place. Only the first start to take the
  /// file away does one of the last seven; the unruly worker then finds its word in its own root.
  FaultRun() {
    const fs::path native = native_runtime() / "bin/zarch64/zeb_worker";
    const fs::path unruly = write_unruly_runtime(server.path("unruly"));
    write_runtime(server.path("runtime"), "1.0",
                  "HOW='" + misbehaviour.native() + "' NATIVE='" + native.native() + "' UNRULY='" +
                      unruly.native() + "'\n" +
                      R"(case $(cat "$HOW" 2>/dev/null) in
  exit) exit 3 ;;
  hang) mv "$HOW" "$HOW.taken" 2>/dev/null && exec sleep 600 ;;
  silent|stray|quits|twice|mimic) mv "$HOW" "$UNRULY/misbehave" 2>/dev/null && exec "$UNRULY/bin/zarch64/zeb_worker" "$@" ;;
  print) head -c 100000 /dev/zero | tr '\0' x ;;
  daemon) if mv "$HOW" "$HOW.taken" 2>/dev/null; then setsid sleep 5 & fi ;;
esac
exec "$NATIVE" "$@")");
  }

  void start() {
    server.start({"--vtx-root", server.path("runtime"), "--num-workers",
                  std::to_string(worker_count), "--https", "127.0.0.1:0", "--tls-cert", tls.cert,
                  "--tls-key", tls.key, "--worker-restart-interval", "1s"});
  }

  std::jthread keep_redeploying() {
    return repeat([this, version = 0]() mutable {
      server.deploy(1 + ++version % 2);
      std::this_thread::sleep_for(milliseconds(700));
    });
  }

  std::jthread keep_killing_workers() {
    return repeat([this] {
      // Not the helper with which a sanitizer looks for leaks as the master exits.
      std::vector<pid_t> workers = server.children();
      std::erase_if(workers, [](pid_t id) {
        return read_file("/proc/" + std::to_string(id) + "/comm") != "zeb_worker\n";
      });
      if (!workers.empty()) ::kill(workers[below(workers.size())], SIGKILL);
      std::this_thread::sleep_for(milliseconds(below(4) == 0 ? 0 : below(200)));
    });
  }

  /// Now and then, for a moment, the workers that start misbehave. Fewer starts hang or stay silent
  /// than there are workers: the master waits 20 seconds for each, and with all of them nothing
  /// could serve.
  std::jthread keep_breaking_the_runtime() {
    return repeat([this, stuck = 0]() mutable {
      std::this_thread::sleep_for(milliseconds(1000 + below(2000)));
      std::vector<std::string> ways{"exit", "print", "stray", "daemon", "quits", "twice", "mimic"};
      if (stuck < worker_count - 1) ways.insert(ways.end(), {"hang", "silent"});
      const std::string& how = ways[below(ways.size())];
      stuck += how == "hang" || how == "silent";
      write_file(misbehaviour, how);
      std::this_thread::sleep_for(milliseconds(below(500)));
      fs::remove(misbehaviour);
    });
  }

  static void let_it_run() {
    const char* const seconds = std::getenv("ZEB_FAULT_SECONDS");
    std::this_thread::sleep_for(std::chrono::seconds(seconds ? std::stoi(seconds) : 11));
  }

  /// What the master holds, of all that a leak would add to.
  std::string levels() {
    const fs::path process = "/proc/" + std::to_string(server.master().id());
    const auto count = [](const fs::path& folder) {
      std::error_code changing;
      return std::to_string(std::distance(fs::directory_iterator(folder, changing), {}));
    };
    return count(process / "fd") + " descriptors, " + count(process / "task") + " threads, " +
           std::to_string(server.children().size()) + " children, " +
           count(server.path(".zeb_deployed")) + " deploy directories, " +
           count(server.path("pids")) + " pid files";
  }

  bool statistics_add_up(const load& clients) {
    const std::string reply = server.control("statistics get");
    if (!reply.starts_with("0\n")) return false;  // a worker was recycled under its eyes
    const auto statistics = boost::json::parse(reply.substr(2));
    const auto total = [&](const std::string& name) {
      return statistics.at("total" + name).as_int64();
    };
    const auto successes = total("RequestsFinishedHttpSuccess");
    return total("QueueTimeMS") == 0 && successes >= clients.answered &&
           total("RequestsReceived") == total("RequestsStarted") + total("RequestsFailedToStart") &&
           total("RequestsStarted") == successes + total("RequestsFinishedHttpError");
  }

  probed_instance server;
  const identity tls = certificate_authority(server.path("tls")).issue("localhost");
  const fs::path misbehaviour = server.path("misbehave");
};

TEST_F(FaultRun, NothingIsWrongLostOrLeftBehind) {
  start();
  std::string at_rest;
  ASSERT_TRUE(eventually([&] { return std::exchange(at_rest, levels()) == at_rest; }));
  const std::size_t memory_at_rest = server.master().working_set_size();

  load clients(server);
  clients.add_clients(6);
  clients.add_rude_clients(2);
  {
    const std::jthread faults[] = {keep_redeploying(), keep_killing_workers(),
                                   keep_breaking_the_runtime()};
    let_it_run();
  }
  clients.finish();

  EXPECT_GT(clients.answered, clients.failed);
  EXPECT_TRUE(eventually([&] { return statistics_add_up(clients); }))
      << server.control("statistics get");
  EXPECT_TRUE(eventually([&] { return levels() == at_rest; })) << levels() << " for " << at_rest;
  EXPECT_EQ(server.log().find("shutdown timed out"), std::string::npos)
      << "a peer's end was missed";
  const std::size_t memory = server.master().working_set_size();
  if (memory_is_comparable) {
    EXPECT_LT(memory, memory_at_rest + (8 << 20));
  }

  std::list<held_call> one_for_each_worker;
  for (int i = 0; i < worker_count; ++i) {
    one_for_each_worker.emplace_back(server, std::to_string(i));
  }
  std::cout << clients.answered << " calls answered, " << clients.failed << " failed ("
            << clients.broken_pipes << " on a broken pipe); " << at_rest << "; "
            << (memory_at_rest >> 10) << " KiB before, " << (memory >> 10) << " after\n";
}

TEST_F(FaultRun, RedeploymentAndRecyclingFailNoCall) {
  start();
  load clients(server);
  clients.add_clients(6);
  {
    const std::jthread redeployments = keep_redeploying();
    let_it_run();
    server.wait_for_log("Restarting: ", worker_count);
    EXPECT_TRUE(eventually([&] { return server.call("version") == "2"; }));
  }
  clients.finish();
  EXPECT_GT(clients.answered, 0);
  EXPECT_EQ(clients.failed, 0);
}

/// A hundred stops, in parts that can run side by side.
struct StopUnderLoad : FaultRun, testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(FaultRun, StopUnderLoad, testing::Range(0, 10));

TEST_P(StopUnderLoad, ExitsWithZero) {
  for (int round = 0; round < 10 && !HasFailure(); ++round) {
    start();
    load clients(server);
    clients.add_clients(3);
    clients.add_rude_clients(1);
    const std::jthread kills = round % 2 ? keep_killing_workers() : std::jthread();
    std::this_thread::sleep_for(milliseconds(below(250)));
    clients.stop_connecting();
    server.stop();
  }
}

}  // namespace
}  // namespace torv::test
