#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/util/intrusive_count.hpp"
#include "foundation/util/process/exit_monitor.hpp"
#include "src/scheduler/lease.hpp"
#include "src/worker_manager/process_with_log_capture.hpp"

namespace torv::master::worker_manager {

/// A worker process that has connected back. Dropping it ends neither the process nor the
/// connection.
struct BasicWorkerProcess : util::intrusive_count<BasicWorkerProcess> {
  /// The resident memory in bytes, or 0 and an error.
  std::size_t query_working_set_size(boost::system::error_code& ec) const;

  std::uint64_t token = 0;
  boost::shared_ptr<ProcessWithLogCapture> process;
  std::shared_ptr<util::process::exit_monitor> exit_monitor;
  scheduler::resource_type connection;
};

using worker_process_ptr = boost::intrusive_ptr<BasicWorkerProcess>;

/// A worker process from its launch until it has connected back.
class BasicWorkerProcessBuilder {
 public:
  /// Watches `process` on a thread of `threads`, where `on_early_exit` is called if it ends before
  /// `finish` or `abort`. Whenever it ends, its file in `pid_root` is removed.
  BasicWorkerProcessBuilder(std::uint64_t token, boost::shared_ptr<ProcessWithLogCapture> process,
                            const boost::optional<zu::filesystem::upath>& pid_root,
                            const util::thread::async_thread_context& threads,
                            const util::process::exit_monitor::handler_type& on_early_exit);

  zu::process::process& launched() const { return worker_->process->launched(); }

  worker_process_ptr finish(const scheduler::resource_type& connection);
  /// Kills the process, or throws.
  void abort();

 private:
  void stop_watching();

  worker_process_ptr worker_ = new BasicWorkerProcess;
  boost::optional<boost::signals2::connection> early_exit_;
};

}  // namespace torv::master::worker_manager
