#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/zu/process.hpp"

namespace torv::master::worker_manager {

/// A worker's process, with a thread for each of its output streams that writes what it prints to
/// the log, line by line. A stream that fails a read ends its capture with a record that says so.
class ProcessWithLogCapture {
 public:
  using launcher = boost::function<boost::shared_ptr<zu::process::process>(
      const zu::process::stdout_redirect&, const zu::process::stderr_redirect&)>;

  /// Throws what `launch` throws.
  ProcessWithLogCapture(const launcher& launch, bool merge_worker_streams, std::uint64_t token);

  /// Blocks until the process has ended and all its output is in the log. For one thread only.
  unsigned exit_status();

  // From any thread.
  void kill() { process_->kill(); }
  std::size_t working_set_size() { return process_->working_set_size(); }

 private:
  // In this order: a process that nobody has waited for must end before its readers can.
  std::vector<std::jthread> readers_;
  boost::shared_ptr<zu::process::process> process_;
};

}  // namespace torv::master::worker_manager
