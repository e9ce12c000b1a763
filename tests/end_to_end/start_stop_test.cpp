// The life of the process: starts that work and starts that fail, the driver, signals and stops.

#include <csignal>
#include <cstring>
#include <set>

#include <fcntl.h>

#include <boost/asio/ip/tcp.hpp>
#include <gmock/gmock.h>

#include "tests/end_to_end/instance.hpp"
#include "tests/support/archives.hpp"
#include "tests/support/files.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/probe/calls.hpp"
#include "tests/support/wait.hpp"

namespace torv::test {
namespace {

using namespace testing;
using boost::asio::ip::tcp;
namespace fs = std::filesystem;

/// A loopback port on which somebody listens.
class listener {
 public:
  // The acceptor is bound to port 0, so the system picks a free port, which is read back here.
  std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }

  /// All that the next client sends.
  std::string receive() {
    tcp::iostream client;
    // A blocking accept would hang the test if nobody came; this way the polling can give up. The
    // system queues connections, so the client may even have sent its text and left before this
    // call.
    acceptor_.non_blocking(true);
    EXPECT_TRUE(eventually([&] {
      boost::system::error_code none_yet;
      acceptor_.accept(client.socket(), none_yet);
      return !none_yet;
    }));
    return {std::istreambuf_iterator<char>(client), {}};
  }

 private:
  // Must be declared before the acceptor, which is constructed with it.
  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_, {boost::asio::ip::address_v4::loopback(), 0}};
};

struct Master : Test {
  std::string call_deal() const {
    return text_in(
        http_client(server.port()).call(post_request("/deal/deal", params_with("hi"))).body);
  }

  arguments https_options() const {
    const identity own = certificate_authority(server.path()).issue("localhost");
    return {"--https", "127.0.0.1:0", "--tls-cert", own.cert, "--tls-key", own.key};
  }

  /// A field of the master's /proc/PID/stat, counted from its state as 0.
  std::string process_field(int index) {
    const std::string stat = read_file("/proc/" + std::to_string(server.master().id()) + "/stat");
    // The program's name stands in parentheses and may itself contain spaces or parentheses, so
    // fields are split only after the last one. In "42 (a b) S 1", index 0 is "S" and index 1 the
    // parent, "1". The index must lie within the fields.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    return *std::next(std::istream_iterator<std::string>(fields), index);
  }

  instance server;
};

TEST_F(Master, AnnouncesItselfServesAndStops) {
  listener start_listener;
  arguments options = https_options();
  options.insert(options.end(), {"--start-listener", start_listener.port(), "--log-severity", "0"});
  server.start(options);

  EXPECT_EQ(start_listener.receive(), "0 success\n");
  // The endpoint files end with a line feed, which supplies the line breaks of the expected text.
  EXPECT_EQ(server.out(), "[Zeb Function Server]\nAccepting HTTP connections on " +
                              read_file(server.path("endpoints/http")) +
                              "Accepting HTTPS connections on " +
                              read_file(server.path("endpoints/https")));
  const std::string pid = std::to_string(server.master().id());
  EXPECT_EQ(read_file(server.path("pids/master.pid")), pid + '\n');
  EXPECT_EQ(call_deal(), "hi");
  // One record for each of the threads that configure() asks for with --num-threads 4.
  server.wait_for_log("] request thread running (id = ", 4);

  server.stop();
  // The ".*" parts cross line feeds, so other records may come in between, but the order is fixed.
  EXPECT_THAT(server.log(), ContainsRegex("\\[2] Starting master \\(pid = " + pid +
                                          "\\).*\\[2] Master started\n.*\\[0] Master exited "
                                          "cleanly\n.*\\[2] Master stopped\n"));
  EXPECT_EQ(server.err(), "");
}

TEST_F(Master, StopsWithIdleHalfSentAndMidHandshakeConnectionsOpen) {
  server.start(https_options());
  const std::string request = post_request("/deal/deal", params_with("hi"));
  std::vector<http_client> clients;
  // Nothing sent, a cut in the header, and a body that lacks its last byte, each over HTTP and
  // HTTPS. The vector keeps all the connections open until after the stop.
  for (const std::size_t sent : {std::size_t{0}, std::size_t{10}, request.size() - 1}) {
    clients.emplace_back(server.port()).send(request.substr(0, sent));
    clients.emplace_back(server.port("https"), tls_options()).send(request.substr(0, sent));
  }
  // Sent without TLS options, so these raw bytes leave the server waiting inside the handshake.
  clients.emplace_back(server.port("https")).send("\x16\x03\x01\x02");
  // Only the two requests that lack just their last byte have a complete header and are counted.
  // Waiting for them makes sure that the stop meets requests already in progress.
  ASSERT_TRUE(eventually([&] {
    return server.control("statistics get").find("\"totalRequestsReceived\":2") !=
           std::string::npos;
  }));
  server.stop();
}

TEST_F(Master, AFailedStartEndsWithItsCodeAndItsReason) {
  // Keeps its port occupied during all the cases. The other obstacles are a file where a folder is
  // needed, a runtime that exits at once, and a folder in the place of an endpoint file.
  const listener taken;
  write_file(server.path("not.pem"), "no certificate");
  write_runtime(server.path("broken"), "1.0", "exit 1");
  fs::create_directories(server.path("blocked/http"));
  const struct {
    arguments options;
    unsigned exit_code;
    std::string reason;
  } cases[] = {
      {{"--http", "127.0.0.1:" + taken.port()}, 7, "Address already in use"},
      {{"--auto-deploy-root", "missing"}, 6, "missing"},
      {{"--vtx-root", "broken"}, 1, "process exited unexpectedly"},
      {{"--extract-root", "not.pem/below"}, 4, "not.pem/below"},
      {{"--endpoint-root", "not.pem"}, 4, "not.pem"},
      {{"--endpoint-root", "blocked"}, 4, "blocked/http"},
  };
  for (const auto& [options, exit_code, reason] : cases) {
    for (const bool with_control_channel : {true, false}) {
      SCOPED_TRACE(reason);
      // A new master appends to the log, so the reason from an earlier round could otherwise
      // satisfy this one.
      fs::remove(server.path("log/main.log"));
      listener start_listener;
      arguments settings = options;
      // Gives the failing master a helper process to clean up; wait_for_exit() expects that no
      // child is left.
      settings.insert(settings.end(), {"--log-handler", "text:cat"});
      if (with_control_channel) settings.insert(settings.end(), {"--control-port", "0"});
      server.configure(settings);
      server.launch({"--start-listener", start_listener.port()});

      EXPECT_EQ(server.wait_for_exit(), exit_code);
      EXPECT_THAT(start_listener.receive(), StartsWith(std::to_string(exit_code) + ' '));
      EXPECT_THAT(server.log(), AllOf(HasSubstr(reason), Not(HasSubstr("Master started"))));
      EXPECT_THAT(server.err(), AllOf(HasSubstr("Server startup error: "), HasSubstr(reason)));
      EXPECT_THAT(server.out(), Not(HasSubstr("Accepting")));
    }
  }
}

TEST_F(Master, AStartListenerThatIsNotThereIsOnlyLogged) {
  server.start({"--start-listener", "65536"});  // port 0, where nobody can listen
  server.wait_for_log("[4] Exception when notifying the start listener 65536");
  EXPECT_EQ(call_deal(), "hi");
}

TEST_F(Master, ASecondMasterFailsAndLeavesTheFirstAlone) {
  server.start({"--log-rotation-size", "1M"});
  // A start clears old folders from the extraction root, so this one shows whether the second
  // master gives up before it touches anything.
  write_file(server.path(".zeb_deployed/calc_7/library"), "");
  const auto published = [&] {
    std::string all;
    for (const char* file :
         {"pids/master.pid", "pids/logger.pid", "endpoints/http", "endpoints/control"}) {
      all += read_file(server.path(file));
    }
    return all;
  };
  const std::string before = published();

  instance second;
  // The second instance works in the first one's folder, with its configuration, but keeps its own
  // output files and TMPDIR. Its check for leftover children therefore doesn't take the first
  // master's processes for its own.
  second.launch({"-C", server.path(), "--control-port", "0"});
  EXPECT_EQ(second.wait_for_exit(), 4u);
  EXPECT_THAT(second.err(), HasSubstr("another master is already running"));
  EXPECT_EQ(published(), before);
  EXPECT_TRUE(exists(server.path(".zeb_deployed/calc_7/library")));
  EXPECT_EQ(call_deal(), "hi");
}

TEST_F(Master, AKilledMasterDoesNotHinderTheNextWhichKeepsItsLog) {
  server.start();
  server.master().kill();
  server.wait_for_exit();
  // The precondition of this test: the killed master has left its pid file for the next one to
  // find.
  ASSERT_TRUE(exists(server.path("pids/master.pid")));

  server.start();
  // Two records, one from each run, show that the second start kept the log of the first.
  server.wait_for_log("Master started", 2);
  EXPECT_EQ(call_deal(), "hi");
}

/// The folders in `folder`, by name.
std::set<std::string> folders_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST_F(Master, RemovesTheSocketFoldersThatAMasterASignalEndedLeftAndNoOthers) {
  // A folder of workers' sockets that two instances share, where one of them runs throughout.
  const util::filesystem::temporary_directory shared;
  const fs::path sockets = shared.path();
  const arguments options{"--vtx-root", native_runtime(), "--num-workers",
                          "1",          "--socket-root",  sockets};
  instance other;
  other.start(options);
  // Bears a similar name but belongs to no master, so it has to survive, as does the folder of the
  // instance that keeps running.
  fs::create_directory(sockets / "zeb-stray1");
  const std::set<std::string> not_ours = folders_in(sockets);
  ASSERT_EQ(not_ours.size(), 2u);

  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    server.start(options);
    // What remains after taking away the two foreign folders is the one that this master has made.
    std::set<std::string> left = folders_in(sockets);
    for (const std::string& name : not_ours) left.erase(name);
    ASSERT_EQ(left.size(), 1u);
    ::kill(server.master().id(), signal);
    // 128 + 15 = 143 for SIGTERM and 128 + 9 = 137 for SIGKILL. Neither lets the master remove its
    // folder, hence three.
    EXPECT_EQ(server.wait_for_exit(), 128u + signal);
    EXPECT_EQ(folders_in(sockets).size(), 3u);

    server.start(options);
    const std::set<std::string> now = folders_in(sockets);
    // Still three: the abandoned folder has gone and the new master's has taken its place.
    EXPECT_EQ(now.size(), 3u);
    EXPECT_EQ(now.count(*left.begin()), 0u) << *left.begin() << " is still there";
    // Needs both ranges sorted, which a std::set provides.
    EXPECT_TRUE(std::ranges::includes(now, not_ours));
    server.stop();
  }
  EXPECT_EQ(folders_in(sockets), not_ours);
}

TEST_F(Master, StartsWithFewDescriptorsOverAFolderLeftThousandsDeepInTheExtractionRoot) {
  // At 2000 levels, a removal that held one descriptor open per level would exceed the limit of
  // 1024 set below.
  nest_folders(server.path(".zeb_deployed/old_7"), 2000);
  server.configure({"--control-port", "0"});
  server.launcher = "/bin/sh";
  // The argument after the script becomes $0. Through exec the master takes over the shell's
  // process id, which wait_until_serving() compares with the ping's answer.
  server.launch({"-c", R"(ulimit -n 1024 && exec "$0")", built_program("zeb_master")});
  server.wait_until_serving();
  EXPECT_FALSE(exists(server.path(".zeb_deployed/old_7")));
  EXPECT_EQ(call_deal(), "hi");
}

TEST_F(Master, ADriverRunsWhileTheServerServesAndDecidesTheExitCode) {
  server.input = "for the driver\n";
  // cat shows that the driver gets the master's standard input, and cut that the endpoint file is
  // there before the driver runs.
  EXPECT_EQ(server.run({"--driver", "cat; cut -d: -f1 endpoints/http"}), 0u);
  EXPECT_EQ(server.out(), "for the driver\n127.0.0.1\n");

  // The driver waits for a file that is written only after the call has been answered, so the call
  // surely happens while the driver runs. Its exit code 7 comes out as the master's 4.
  server.configure({"--driver", "until [ -e called ]; do sleep 0.01; done; exit 7"});
  server.launch({});
  EXPECT_EQ(call_deal(), "hi");
  write_file(server.path("called"), "");
  EXPECT_EQ(server.wait_for_exit(), 4u);

  // With a control channel the driver isn't run at all, so its echo never reaches the output.
  server.start({"--driver", "echo never"});
  server.stop();
  EXPECT_EQ(server.out(), "");
}

TEST_F(Master, ADriverInheritsNeitherTheListenerNorTheLog) {
  EXPECT_EQ(server.run({"--driver", "ls -l /proc/$$/fd"}), 0u);
  // Standard input must appear, or else an empty listing would pass the two negative checks.
  EXPECT_THAT(server.out(),
              AllOf(HasSubstr("/stdin"), Not(HasSubstr("socket:")), Not(HasSubstr("main.log"))));
}

TEST_F(Master, PrintsItsStructureOnRequest) {
  server.start({"--show-server-structure"});
  EXPECT_THAT(server.out(), ContainsRegex("^Server structure:\n.*control-master.*check ZPK deployer"
                                          ".*auto-deploy.*scheduler.*http.*\\[Zeb"));
}

TEST_F(Master, ControlCEndsItUnlessThatIsDisabled) {
  server.start();
  server.master().send_signal(SIGINT);
  EXPECT_EQ(server.wait_for_exit(), 128u + SIGINT);

  server.start({"--disable-control-c"});
  server.master().send_signal(SIGINT);
  // An answer shows that the signal was ignored; the destructor then still expects an orderly stop
  // with exit code 0.
  EXPECT_EQ(call_deal(), "hi");
}

TEST_F(Master, HaltsOnASegmentationFaultOnRequest) {
  server.start({"--halt-on-segv"});
  server.master().send_signal(SIGSEGV);
  // "T" is the state of a stopped process. SIGCONT lets it go on, and it then ends by the original
  // signal: 128 + 11 = 139.
  ASSERT_TRUE(eventually([&] { return process_field(0) == "T"; }));
  server.master().send_signal(SIGCONT);
  EXPECT_EQ(server.wait_for_exit(), 128u + SIGSEGV);
}

TEST_F(Master, ClosedStandardStreamsDoNotLeadIntoItsFiles) {
  server.configure({"--control-port", "0"});
  server.launcher = "/bin/sh";
  // A newly opened file gets the lowest free descriptor, so with 1 and 2 closed, a file of the
  // master's could receive whatever it prints. The pid file must therefore hold the id and nothing
  // else.
  server.launch({"-c", R"(exec "$0" >&- 2>&-)", built_program("zeb_master")});
  server.wait_until_serving();
  EXPECT_EQ(read_file(server.path("pids/master.pid")), std::to_string(server.master().id()) + '\n');
}

TEST_F(Master, HearsOfItsChildrenThoughItsParentIgnoresThem) {
  server.configure({"--driver", "true"});
  server.launcher = "/usr/bin/env";
  // An ignored SIGCHLD survives exec, and children of a process that ignores it are reaped without
  // leaving a status to wait for. The master must undo that to learn that its driver has ended.
  server.launch({"--ignore-signal=CHLD", built_program("zeb_master")});
  EXPECT_EQ(server.wait_for_exit(), 0u);
}

TEST_F(Master, LetsGoOfItsTerminalOnRequest) {
  // O_NOCTTY keeps the test program from acquiring this terminal as its own. The descriptor stays
  // open until the end of the test, so the terminal doesn't hang up.
  const zu::file_descriptor terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_EQ(::unlockpt(terminal.get()), 0);
  server.configure({"--detach-console", "--control-port", "0"});
  server.launcher = "/bin/sh";
  // setsid begins a new session and makes standard input, opened from the terminal's other end,
  // its controlling terminal, so that there is one to let go of.
  server.launch({"-c", R"(exec setsid --ctty "$0" <"$1")", built_program("zeb_master"),
                 ::ptsname(terminal.get())});
  server.wait_until_serving();

  // Counted from the state as 0, then the parent, process group and session. A value of 0 means
  // that the process has no controlling terminal.
  constexpr int controlling_terminal = 4;
  EXPECT_EQ(process_field(controlling_terminal), "0");
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(server.master().id()) + "/fd/0"),
            "/dev/null");
  EXPECT_THAT(server.out(), HasSubstr("Accepting"));  // it was no terminal
}

}  // namespace
}  // namespace torv::test
