#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/util/filesystem.hpp"
#include "foundation/zu/process.hpp"

namespace torv::test {

/// Command-line words, such as {"--num-workers", "2", "--wait-mode"}.
using arguments = std::vector<std::string>;

/// bin/zarch64/NAME in the build tree.
std::filesystem::path built_program(const std::string& name);

/// An instance in a temporary folder, and the real launcher serving it. Its settings are
///
///     --num-threads 4 --http 127.0.0.1:0
///     --log-root log --pid-root pids --endpoint-root endpoints
///
/// followed by the test's own, which may override them. Every wait throws, with the master's log
/// and standard error, when `patience` runs out.
///
/// The destructor is the teardown of every end-to-end test. A master that still runs must let go of
/// every connection and temporary file, so declare clients after the instance; then it is stopped.
class instance {
 public:
  instance();
  ~instance();

  /// The instance's root, or a path below it, such as "auto_deploy/calc.zpk".
  std::filesystem::path path(const std::string& relative = "") const;

  // What the next launch is given.
  std::filesystem::path launcher = built_program("zeb_master");
  std::filesystem::path working_directory;  ///< the root, unless changed
  std::vector<std::string> environment;     ///< NAME=value
  std::string input;

  /// Starts the master with its control channel, and waits until it serves.
  void start(const arguments& options = {});
  /// Stops it through the control channel, and expects the exit code 0.
  void stop();
  /// Runs it without the control channel, so with its console or driver. Returns the exit code.
  unsigned run(const arguments& options = {});

  // The steps of those, for a test that needs others in between.
  void configure(const arguments& options) const;
  void launch(const arguments& command_line);
  void wait_until_serving();
  /// Also expects that no child and no sanitizer report is left and, unless a signal has ended the
  /// master, no pid file, endpoint file or temporary file.
  unsigned wait_for_exit();

  zu::process::process& master() { return *master_; }
  /// Every living process that descends from a master of this instance.
  std::vector<pid_t> children() const;

  /// The port of "http", "https" or "control", once its endpoint file is there.
  unsigned short port(const std::string& endpoint = "http") const;
  /// All that the control channel answers to `commands`, which line feeds separate.
  std::string control(const std::string& commands) const;

  std::string out() const;
  std::string err() const;
  std::string log() const;
  /// Waits until the log holds `text` that many times.
  void wait_for_log(const std::string& text, std::size_t times = 1) const;

 private:
  void wait_until(const std::string& what, const std::function<bool()>& condition) const;
  void expect_no_children() const;
  void expect_clean_output() const;

  const util::filesystem::temporary_directory folder_;
  std::optional<zu::process::process> master_;
  std::atomic<bool> running_ = false;  // children() may be called from any thread.
  std::optional<std::size_t> idle_descriptors_;
};

}  // namespace torv::test
