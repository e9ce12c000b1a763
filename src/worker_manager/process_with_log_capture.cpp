#include "src/worker_manager/process_with_log_capture.hpp"

#include <utility>

namespace torv::master::worker_manager {

using logging::severity_level;
using zu::process::iopipe;
using zu::process::pipe_to;

ProcessWithLogCapture::ProcessWithLogCapture(std::shared_ptr<OutputCapture> outputs,
                                             const launcher& launch, bool merge_worker_streams,
                                             std::uint64_t token)
    : outputs_(std::move(outputs)) {
  iopipe out;
  std::optional<iopipe> err;
  zu::process::stderr_redirect err_redirect = zu::process::merge_with_stdout();
  if (!merge_worker_streams) err_redirect = pipe_to{&err.emplace()};
  process_ = launch(pipe_to{&out}, err_redirect);

  captured_.push_back(outputs_->capture(out.take_read_end(), token, severity_level::worker_stdout));
  if (err) {
    captured_.push_back(
        outputs_->capture(err->take_read_end(), token, severity_level::worker_stderr));
  }
}

ProcessWithLogCapture::~ProcessWithLogCapture() {
  process_.reset();
  release_output();
}

unsigned ProcessWithLogCapture::exit_status() {
  process_->wait_for_exit();
  // The children in the worker's group end with it. The group can be named only until the worker
  // has been reaped, so they are killed now; one that has left the group is out of reach, and its
  // output is logged for as long as it lasts.
  process_->kill();
  // All that the worker printed is in its streams now, and is logged before its exit is told.
  release_output();
  return process_->exit_status();
}

void ProcessWithLogCapture::release_output() {
  for (const auto output : std::exchange(captured_, {})) outputs_->release(output);
}

}  // namespace torv::master::worker_manager
