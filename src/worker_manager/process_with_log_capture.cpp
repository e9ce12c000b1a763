#include "src/worker_manager/process_with_log_capture.hpp"

#include <iostream>
#include <memory>
#include <string>

#include "foundation/logging/logger.hpp"
#include "foundation/util/text.hpp"
#include "foundation/util/thread/scoped_thread.hpp"

namespace torv::master::worker_manager {
namespace {

using logging::severity_level;
using zu::process::iopipe;
using zu::process::pipe_to;

void capture_worker_output(std::unique_ptr<iopipe> pipe, std::uint64_t token,
                           severity_level severity) {
  util::thread::set_current_thread_name("worker output");
  logging::logger logger;
  logger.set_attribute("worker", token);
  for (std::string line; std::getline(*pipe, line);) {
    try {
      TORV_LOG_AT(logger, severity) << util::trim_right(line, "\r\n");
    } catch (const std::exception& error) {
      std::cerr << "ERROR WRITING WORKER " << token << " OUTPUT TO LOG: " << error.what()
                << std::endl;
    } catch (...) {
      std::cerr << "ERROR WRITING WORKER " << token
                << " OUTPUT TO LOG (no further information available)" << std::endl;
    }
  }
}

}  // namespace

ProcessWithLogCapture::ProcessWithLogCapture(const launcher& launch, bool merge_worker_streams,
                                             std::uint64_t token) {
  auto out = std::make_unique<iopipe>();
  auto err = merge_worker_streams ? nullptr : std::make_unique<iopipe>();
  zu::process::stderr_redirect err_redirect = zu::process::merge_with_stdout();
  if (err) err_redirect = pipe_to{err.get()};
  process_ = launch(pipe_to{out.get()}, err_redirect);

  readers_.reserve(2);
  readers_.emplace_back(capture_worker_output, std::move(out), token,
                        severity_level::worker_stdout);
  if (!err) return;
  readers_.emplace_back(capture_worker_output, std::move(err), token,
                        severity_level::worker_stderr);
}

unsigned ProcessWithLogCapture::exit_status() {
  // The output first. A child of the worker may hold it open, and `kill` reaches that child only
  // until the worker has been reaped.
  readers_.clear();
  return process_->exit_status();
}

}  // namespace torv::master::worker_manager
