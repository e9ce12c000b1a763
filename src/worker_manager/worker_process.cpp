#include "src/worker_manager/worker_process.hpp"

#include <string>
#include <utility>

#include <boost/system/system_error.hpp>

#include "foundation/util/published_file.hpp"
#include "src/common/error_code.hpp"

namespace torv::master::worker_manager {

std::size_t BasicWorkerProcess::query_working_set_size(boost::system::error_code& ec) const {
  try {
    return process->working_set_size();
  } catch (const boost::system::system_error& error) {
    ec = error.code();
  } catch (...) {
    ec = error_code::internal_error();
  }
  return 0;
}

BasicWorkerProcessBuilder::BasicWorkerProcessBuilder(
    std::uint64_t token, boost::shared_ptr<ProcessWithLogCapture> process,
    const boost::optional<zu::filesystem::upath>& pid_root,
    const util::thread::async_thread_context& threads,
    const util::process::exit_monitor::handler_type& on_early_exit) {
  worker_->token = token;
  worker_->process = std::move(process);
  worker_->exit_monitor = std::make_shared<util::process::exit_monitor>(worker_->process, threads);
  if (pid_root) {
    // Ahead of every other observer, so that whoever hears of the exit finds the file gone.
    const std::filesystem::path name = "worker_" + std::to_string(token) + ".pid";
    worker_->exit_monitor->call_with_exit_status(
        [file = *pid_root / name](const auto&, const auto&) {
          util::published_file::remove_leftovers(file);
        });
  }
  early_exit_ = worker_->exit_monitor->call_with_exit_status(on_early_exit);
}

worker_process_ptr BasicWorkerProcessBuilder::finish(const scheduler::resource_type& connection) {
  stop_watching();
  worker_->connection = connection;
  // Keeps the connection open for as long as the process lives.
  worker_->exit_monitor->call_with_exit_status([connection](const auto&, const auto&) {});
  return std::move(worker_);
}

void BasicWorkerProcessBuilder::abort() {
  stop_watching();
  std::exchange(worker_, {})->process->kill();
}

void BasicWorkerProcessBuilder::stop_watching() {
  if (early_exit_) early_exit_->disconnect();
}

}  // namespace torv::master::worker_manager
