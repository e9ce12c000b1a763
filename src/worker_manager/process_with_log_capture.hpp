#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/zu/process.hpp"

namespace torv::master::worker_manager {

/// A worker's process, with a thread for each of its output streams that writes what it prints to
/// the log, line by line. A stream that fails a read ends its capture with a record that says so.
///
/// A capture ends when every writer has closed its stream, which a child of the worker may put off
/// for as long as it lives. Once it has been released, by `exit_status` or with this object, a
/// capture runs on by itself until then, and needs nothing of this object.
class ProcessWithLogCapture {
 public:
  using launcher = boost::function<boost::shared_ptr<zu::process::process>(
      const zu::process::stdout_redirect&, const zu::process::stderr_redirect&)>;

  /// How long the output may outlast the process before its exit is told without it.
  static constexpr std::chrono::seconds output_grace{2};

  /// Throws what `launch` throws.
  ProcessWithLogCapture(const launcher& launch, bool merge_worker_streams, std::uint64_t token);
  ProcessWithLogCapture(const ProcessWithLogCapture&) = delete;
  ProcessWithLogCapture& operator=(const ProcessWithLogCapture&) = delete;
  /// Kills a process that nobody has waited for, and releases its captures.
  ~ProcessWithLogCapture();

  /// Blocks until the process has ended, kills what is left of its group, and waits until its
  /// output has ended too, or `output_grace` has passed. Then the captures are released, and what
  /// comes later is logged after. For one thread only.
  unsigned exit_status();

  // From any thread.
  void kill() { process_->kill(); }
  std::size_t working_set_size() { return process_->working_set_size(); }

 private:
  /// One stream's thread, which owns its pipe too. This object holds the pipe as well, until the
  /// process has ended: a capture that has failed must not kill the worker with SIGPIPE.
  struct capture {
    std::shared_ptr<zu::process::iopipe> pipe;
    std::future<void> ended;
    std::jthread thread;
  };

  void release_captures();

  // In this order: should the constructor fail, the process is killed before a capture that has
  // started is waited for.
  std::vector<capture> captures_;
  boost::shared_ptr<zu::process::process> process_;
};

}  // namespace torv::master::worker_manager
