#include "src/worker_manager/process_with_log_capture.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/logging/logger.hpp"
#include "foundation/util/text.hpp"
#include "foundation/util/thread/scoped_thread.hpp"

namespace torv::master::worker_manager {
namespace {

using logging::severity_level;
using zu::process::iopipe;
using zu::process::pipe_to;

/// What a worker prints, as records: a line without its line feed, or a piece of `max_record`
/// bytes of a longer one. So what the capture holds never depends on what the worker prints.
class record_reader {
 public:
  static constexpr std::size_t max_record = 16 * 1024;

  explicit record_reader(std::streambuf& in) : in_(in) { record_.reserve(max_record); }

  /// False at the end of the output. Throws what a failed read of `in` throws.
  bool next() {
    constexpr int end = std::streambuf::traits_type::eof();
    record_.clear();
    int c = in_.sbumpc();
    // A line feed right after a cut ends a line whose bytes have all been logged.
    if (std::exchange(cut_, false) && c == '\n') c = in_.sbumpc();
    for (; c != end; c = in_.sbumpc()) {
      if (c == '\n') return true;
      record_.push_back(static_cast<char>(c));
      if (record_.size() == max_record) {
        cut_ = true;
        return true;
      }
    }
    return !record_.empty();
  }

  std::string_view record() const { return util::trim_right(record_, "\r"); }

 private:
  std::streambuf& in_;
  std::string record_;
  bool cut_ = false;
};

/// The tail of a record about the exception in flight.
std::string what_was_thrown() {
  try {
    throw;
  } catch (const std::exception& error) {
    return std::string(": ") + error.what();
  } catch (...) {
    return " (no further information available)";
  }
}

/// A log that can't take the record is reported on our standard error, and capture goes on.
void write_record(const logging::logger& logger, severity_level severity, std::string_view text,
                  std::uint64_t token) {
  try {
    TORV_LOG_AT(logger, severity) << text;
  } catch (...) {
    std::cerr << "ERROR WRITING WORKER " << token << " OUTPUT TO LOG" << what_was_thrown()
              << std::endl;
  }
}

void capture_worker_output(const std::shared_ptr<iopipe>& pipe, std::uint64_t token,
                           severity_level severity) {
  util::thread::set_current_thread_name("worker output");
  logging::logger logger;
  logger.set_attribute("worker", token);
  try {
    for (record_reader output(*pipe->rdbuf()); output.next();) {
      write_record(logger, severity, output.record(), token);
    }
  } catch (...) {
    // The pipe failed a read. Only this worker's output ends; its exit is reported as ever.
    const std::string stream = severity == severity_level::worker_stdout ? "output" : "error";
    const std::string text = "Stopped capturing the worker's standard " + stream;
    write_record(logger, severity_level::failure, text + what_was_thrown(), token);
  }
}

}  // namespace

ProcessWithLogCapture::ProcessWithLogCapture(const launcher& launch, bool merge_worker_streams,
                                             std::uint64_t token) {
  const auto out = std::make_shared<iopipe>();
  const auto err = merge_worker_streams ? nullptr : std::make_shared<iopipe>();
  zu::process::stderr_redirect err_redirect = zu::process::merge_with_stdout();
  if (err) err_redirect = pipe_to{err.get()};
  process_ = launch(pipe_to{out.get()}, err_redirect);

  captures_.reserve(2);
  const auto start = [&](const std::shared_ptr<iopipe>& pipe, severity_level severity) {
    std::promise<void> ended;
    auto& started = captures_.emplace_back(capture{pipe, ended.get_future()});
    started.thread = std::jthread([pipe, token, severity, ended = std::move(ended)]() mutable {
      capture_worker_output(pipe, token, severity);
      ended.set_value();
    });
  };
  start(out, severity_level::worker_stdout);
  if (err) start(err, severity_level::worker_stderr);
}

ProcessWithLogCapture::~ProcessWithLogCapture() {
  process_.reset();
  release_captures();
}

unsigned ProcessWithLogCapture::exit_status() {
  process_->wait_for_exit();
  // The children in the worker's group end with it. The group can be named only until the worker
  // has been reaped, so they are killed now; one that has left the group is out of reach, and its
  // output is logged for as long as it lasts.
  process_->kill();
  const auto deadline = std::chrono::steady_clock::now() + output_grace;
  for (const capture& each : captures_) each.ended.wait_until(deadline);
  release_captures();
  return process_->exit_status();
}

void ProcessWithLogCapture::release_captures() {
  for (capture& each : std::exchange(captures_, {})) each.thread.detach();
}

}  // namespace torv::master::worker_manager
