#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <gmock/gmock.h>

#include "foundation/util/process/process_info.hpp"
#include "src/worker_manager/worker_process_factory.hpp"
#include "tests/support/files.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/unruly_worker/unruly_runtime.hpp"
#include "tests/support/wait.hpp"
#include "tests/worker_protocol/worker_peer.hpp"
#include "worker_protocol/worker_token_generator.hpp"

namespace torv::master::worker_manager {

/// A runtime whose worker connects when it is told, and lets the test take its connection over.
struct puppet_runtime {
  puppet_runtime() { test::write_file(test::write_unruly_runtime(root()) / "misbehave", "puppet"); }
  std::filesystem::path root() const { return folder.path().native(); }

  const util::filesystem::temporary_directory folder;
};

/// The number of a descriptor of `process` that is a socket, if it has one.
inline std::optional<int> socket_of(pid_t process) {
  std::error_code gone;
  const std::filesystem::path folder = "/proc/" + std::to_string(process) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder, gone)) {
    if (std::filesystem::read_symlink(entry.path(), gone).native().starts_with("socket:")) {
      return std::stoi(entry.path().filename());
    }
  }
  return std::nullopt;
}

/// A copy of the socket that `process` connects, for the test to use as the process's own.
inline zu::file_descriptor take_socket(pid_t process) {
  std::optional<int> found;
  EXPECT_TRUE(test::eventually([&] { return (found = socket_of(process)).has_value(); }));
  const zu::file_descriptor handle(static_cast<int>(::syscall(SYS_pidfd_open, process, 0)));
  zu::file_descriptor copy(
      static_cast<int>(::syscall(SYS_pidfd_getfd, handle.get(), found.value_or(-1), 0)));
  EXPECT_TRUE(copy) << "pidfd_getfd: " << std::strerror(errno);
  return copy;
}

/// A factory whose processes only connect when they are told, while the test speaks for them and
/// decides when they exit.
class ProcessFixture : public testing::Test {
 protected:
  struct puppet {
    /// Connects back, or to `endpoint`, and waits for the question.
    void connect(const std::string& endpoint = {}) {
      commands << "connect " << endpoint << std::endl;
      peer.take_over(take_socket(reader));
      commands << "let go" << std::endl;
      ASSERT_TRUE(test::eventually([&] { return !socket_of(reader); }));
      peer.expect<worker_protocol::GetToken>();
    }

    /// Tries to move into the process group `group`; done once the next command is.
    void join(pid_t group) { commands << "join " << group << std::endl; }

    /// Hands the reading of the commands to a child in a process group of its own, which
    /// outlives the puppet unless the test kills it, and gives that child's id.
    pid_t leave_a_child() {
      commands << "leave a child" << std::endl;
      std::vector<pid_t> tree;
      EXPECT_TRUE(test::eventually([&] {
        tree = util::process::process_tree(process->id());
        return tree.size() == 2 && ::getpgid(tree.back()) == tree.back();
      }));
      return reader = tree.back();
    }

    puppet& introduce() {
      connect();
      peer.send_token(arguments.token());
      return *this;
    }

    /// With status 143, unless it has been killed before.
    void exit() {
      process->send_signal(SIGTERM);
      output.close();
    }

    vtx_install::VTXArgContext arguments;
    zu::process::iopipe commands;
    boost::shared_ptr<zu::process::process> process;
    zu::file_descriptor output;  // held for the worker, which prints nothing
    test::worker_peer peer;
    pid_t reader = 0;  // the process that reads the commands
    test::outcome<> launched;
    bool started_by_test = false;
  };

  void TearDown() override {
    for (puppet& each : puppets_) {
      if (each.launched.ready() || each.started_by_test) each.exit();
    }
    factory.reset();
    threads.join();
    scope_.reset();
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
  }

  /// A puppet that connects to `endpoint`, in our session, which the test has started and not the
  /// factory. The launch of the worker with this token, if there is one, gives this process as if
  /// the system had handed its id to the worker.
  puppet& started_by_test(std::uint64_t token, const std::string& endpoint) {
    puppet& stranger = puppets_.at(token);
    stranger.process = boost::make_shared<zu::process::process>(
        command_line(endpoint, token),
        zu::process::context{.std_in = zu::process::pipe_from{&stranger.commands}});
    stranger.reader = stranger.process->id();
    stranger.started_by_test = true;
    return stranger;
  }

  /// Waits until the worker with this token has been launched.
  puppet& worker(std::uint64_t token) {
    puppets_.at(token).launched.get();
    return puppets_[token];
  }

  /// Throws when `patience` runs out, as the other waits do: a test that goes on past a record that
  /// never came would only wait in vain again at each later step.
  void await(std::string_view text, std::size_t times = 1) {
    if (test::eventually([&] { return log.count(text) >= times; })) return;
    std::string records;
    for (const std::string& line : log.lines()) records += "\n  " + line;
    throw std::runtime_error("no \"" + std::string(text) + "\" in the log:" + records);
  }

  const test::log_capture log;
  const util::filesystem::temporary_directory root;
  test::io_threads threads;
  test::manual_clock& clock = test::manual_clock::install(threads.io);
  config::ServerSettings settings{.socket_root = root.path().text(), .pid_root = root.path()};
  std::atomic<int> launches_to_fail = 0;

 private:
  boost::shared_ptr<zu::process::process> launch(const vtx_install::VTXArgContext& arguments,
                                                 const zu::process::stdout_redirect& out) {
    if (launches_to_fail > 0 && launches_to_fail--) throw std::runtime_error("no such program");
    puppet& next = puppets_.at(arguments.token());
    next.arguments = arguments;
    if (!next.started_by_test) {
      // As the runtime launches a worker.
      next.process = boost::make_shared<zu::process::process>(
          command_line(arguments.endpoint(), arguments.token()),
          zu::process::context{.std_in = zu::process::pipe_from{&next.commands},
                               .detached_process = true});
      next.reader = next.process->id();
    }
    next.output = std::get<zu::process::pipe_to>(out).pipe->take_write_end();
    next.launched();
    return next.process;
  }

  zu::process::command command_line(const std::string& endpoint, std::uint64_t token) const {
    return {puppet_runtime_.root() / "bin/zarch64/zeb_worker",
            {"--endpoint", endpoint, "--token", std::to_string(token)}};
  }

  const puppet_runtime puppet_runtime_;
  std::optional<util::thread::async_thread_scope> scope_{"test"};
  std::array<puppet, 10> puppets_;

 protected:
  factory_ptr factory = new BasicWorkerProcessFactory(
      settings, threads.io,
      [this](const auto& arguments, const auto& out, const zu::process::stderr_redirect& err) {
        std::get<zu::process::pipe_to>(err).pipe->take_write_end();
        return launch(arguments, out);
      },
      worker_protocol::WorkerTokenGenerator(), scope_->context());
};

}  // namespace torv::master::worker_manager
