#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/zu/process.hpp"
#include "src/worker_manager/output_capture.hpp"

namespace torv::master::worker_manager {

/// A worker's process, whose output streams `OutputCapture` writes to the log.
///
/// A child of the worker may hold its output for as long as it lives. Once the worker has ended,
/// its output is released, by `exit_status` or with this object, and what the child prints is
/// logged by itself until then, within the bound of released outputs, and needs nothing of this
/// object.
class ProcessWithLogCapture {
 public:
  using launcher = boost::function<boost::shared_ptr<zu::process::process>(
      const zu::process::stdout_redirect&, const zu::process::stderr_redirect&)>;

  /// Throws what `launch` throws.
  ProcessWithLogCapture(std::shared_ptr<OutputCapture> outputs, const launcher& launch,
                        bool merge_worker_streams, std::uint64_t token);
  ProcessWithLogCapture(const ProcessWithLogCapture&) = delete;
  ProcessWithLogCapture& operator=(const ProcessWithLogCapture&) = delete;
  /// Kills a process that nobody has waited for, and releases its output.
  ~ProcessWithLogCapture();

  /// Blocks until the process has ended, kills what is left of its group, and releases its output
  /// once what it printed has been logged. It returns at once after, whoever still holds the
  /// output. For one thread only.
  unsigned exit_status();

  // From any thread.
  pid_t id() const { return process_->id(); }
  /// The process itself, whose id and group are the worker's until it is reaped.
  zu::process::process& launched() const { return *process_; }
  void kill() { process_->kill(); }
  std::size_t working_set_size() { return process_->working_set_size(); }

 private:
  void release_output();

  const std::shared_ptr<OutputCapture> outputs_;
  std::vector<OutputCapture::output_id> captured_;
  boost::shared_ptr<zu::process::process> process_;
};

}  // namespace torv::master::worker_manager
