#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <stdexcept>

#include <boost/make_shared.hpp>
#include <gmock/gmock.h>

#include "src/worker_manager/worker_process_factory.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/wait.hpp"
#include "tests/worker_protocol/worker_peer.hpp"
#include "worker_protocol/worker_token_generator.hpp"

namespace torv::master::worker_manager {

/// A factory whose processes only sleep, while the test speaks for them and decides when they exit.
class ProcessFixture : public testing::Test {
 protected:
  struct puppet {
    /// Connects back and waits for the question.
    void connect() {
      peer.connect(arguments.endpoint());
      peer.expect<worker_protocol::GetToken>();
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
    boost::shared_ptr<zu::process::process> process;
    zu::file_descriptor output;  // held for the worker, which prints nothing
    test::worker_peer peer;
    test::outcome<> launched;
  };

  void TearDown() override {
    for (puppet& each : puppets_) {
      if (each.launched.ready()) each.exit();
    }
    factory.reset();
    threads.join();
    scope_.reset();
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
  }

  /// Waits until the worker with this token has been launched.
  puppet& worker(std::uint64_t token) {
    puppets_.at(token).launched.get();
    return puppets_[token];
  }

  void await(std::string_view text, std::size_t times = 1) {
    ASSERT_TRUE(test::eventually([&] { return log.count(text) >= times; }))
        << "no \"" << text << "\" in " << testing::PrintToString(log.lines());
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
    next.process =
        boost::make_shared<zu::process::process>(zu::process::command{sleep_program_, {"600"}});
    next.output = std::get<zu::process::pipe_to>(out).pipe->take_write_end();
    next.launched();
    return next.process;
  }

  const zu::filesystem::upath sleep_program_ = zu::process::search_path("sleep").value();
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
