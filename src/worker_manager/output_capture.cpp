#include "src/worker_manager/output_capture.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "foundation/util/text.hpp"
#include "foundation/util/thread/scoped_thread.hpp"
#include "foundation/zu/diag.hpp"

namespace torv::master::worker_manager {
namespace {

using logging::severity_level;

/// Cuts what a worker prints into records, whatever the pieces in which it comes: a line without
/// its line feed, or a piece of `max_record` bytes of a longer one. So what is held of a stream
/// never depends on what the worker prints.
class record_splitter {
 public:
  static constexpr std::size_t max_record = 16 * 1024;

  /// Calls `emit` with each record that `bytes` completes.
  template <class Emit>
  void feed(std::string_view bytes, const Emit& emit) {
    // A line feed right after a cut ends a line whose bytes have all been logged.
    if (std::exchange(cut_, false) && bytes.starts_with('\n')) bytes.remove_prefix(1);
    while (!bytes.empty()) {
      const std::size_t room = max_record - pending_.size();
      const std::size_t end = bytes.substr(0, room).find('\n');
      if (end != std::string_view::npos) {
        pending_ += bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
      } else if (bytes.size() >= room) {
        pending_ += bytes.substr(0, room);
        bytes.remove_prefix(room);
        if (bytes.starts_with('\n')) {
          bytes.remove_prefix(1);
        } else {
          cut_ = bytes.empty();
        }
      } else {
        pending_ += bytes;
        return;
      }
      emit(util::trim_right(pending_, "\r"));
      pending_.clear();
    }
  }

  /// At the end of the stream: its last line, if that has no line feed.
  template <class Emit>
  void finish(const Emit& emit) {
    if (!pending_.empty()) emit(util::trim_right(pending_, "\r"));
    pending_.clear();
  }

 private:
  std::string pending_;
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

zu::file_descriptor make_wake_up() {
  zu::file_descriptor made(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!made) zu::diag::throw_errno("eventfd");
  return made;
}

const char* stream_name(severity_level severity) {
  return severity == severity_level::worker_stdout ? "output" : "error";
}

}  // namespace

struct OutputCapture::output {
  /// A log that can't take the record is reported on our standard error, and capture goes on.
  void write(severity_level level, std::string_view text) const {
    try {
      TORV_LOG_AT(logger, level) << text;
    } catch (...) {
      std::cerr << "ERROR WRITING WORKER " << token << " OUTPUT TO LOG" << what_was_thrown()
                << std::endl;
    }
  }
  void write(std::string_view text) const { write(severity, text); }

  output_id id;
  zu::file_descriptor stream;
  std::uint64_t token;
  severity_level severity;
  logging::logger logger;
  record_splitter records;
  bool failed = false;  ///< no longer read, and held until it is released
  bool ended = false;   ///< no writer is left
  bool released = false;
};

OutputCapture::OutputCapture() : wake_(make_wake_up()), thread_([this] { run(); }) {}

OutputCapture::~OutputCapture() {
  {
    const std::lock_guard lock(mutex_);
    requests_.stopping = true;
  }
  wake();
}

OutputCapture::output_id OutputCapture::capture(zu::file_descriptor stream, std::uint64_t token,
                                                severity_level severity) {
  auto added = std::make_unique<output>(
      output{.stream = std::move(stream), .token = token, .severity = severity});
  added->logger.set_attribute("worker", token);
  output_id id;
  {
    const std::lock_guard lock(mutex_);
    id = added->id = ++next_id_;
    requests_.captures.push_back(std::move(added));
  }
  wake();
  return id;
}

void OutputCapture::release(output_id output) {
  std::promise<void> released;
  const std::future<void> done = released.get_future();
  {
    const std::lock_guard lock(mutex_);
    requests_.releases.emplace_back(output, std::move(released));
  }
  wake();
  done.wait();
}

void OutputCapture::wake() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

void OutputCapture::run() {
  util::thread::set_current_thread_name("worker output");
  std::vector<pollfd> polled;
  std::vector<output_list::iterator> watched;
  for (;;) {
    requests taken;
    {
      const std::lock_guard lock(mutex_);
      std::swap(taken, requests_);
    }
    for (auto& added : taken.captures) outputs_.push_back(std::move(added));
    for (auto& [id, done] : taken.releases) {
      release_now(id);
      done.set_value();
    }
    if (taken.stopping) return;

    polled.assign(1, pollfd{.fd = wake_.get(), .events = POLLIN});
    watched.clear();
    for (auto each = outputs_.begin(); each != outputs_.end(); ++each) {
      if ((*each)->failed) continue;
      polled.push_back({.fd = (*each)->stream.get(), .events = POLLIN});
      watched.push_back(each);
    }
    if (::poll(polled.data(), polled.size(), -1) < 0) continue;  // interrupted
    if (polled[0].revents != 0) {
      std::uint64_t ignored;
      [[maybe_unused]] const auto read = ::read(wake_.get(), &ignored, sizeof ignored);
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (polled[i + 1].revents == 0) continue;
      output& from = **watched[i];
      read(from, std::numeric_limits<std::size_t>::max());
      if (from.ended) forget(watched[i]);
    }
  }
}

// What the stream holds now was written before the process that is released ended; whatever a
// child writes meanwhile is no reason to wait.
void OutputCapture::release_now(output_id id) {
  const auto found = std::find_if(outputs_.begin(), outputs_.end(),
                                  [id](const auto& each) { return each->id == id; });
  if (found == outputs_.end()) return;  // it has ended already
  output& released = **found;
  int held = 0;
  if (!released.failed && ::ioctl(released.stream.get(), FIONREAD, &held) == 0) {
    for (auto left = static_cast<std::size_t>(held); left > 0 && !released.failed;) {
      const std::size_t got = read(released, left);
      if (got == 0) break;
      left -= std::min(left, got);
    }
  }
  pollfd writers{.fd = released.stream.get(), .events = POLLIN};
  const bool none_left = ::poll(&writers, 1, 0) == 1 && (writers.revents & POLLHUP) &&
                         ::ioctl(released.stream.get(), FIONREAD, &held) == 0 && held == 0;
  if (released.failed || none_left || released.ended) {
    if (!released.failed) released.records.finish([&](auto text) { released.write(text); });
    return forget(found);
  }
  released.released = true;
  released_.push_back(&released);
  if (released_.size() > released_outputs_held) close_oldest_released();
}

std::size_t OutputCapture::read(output& from, std::size_t limit) {
  std::array<char, 65536> buffer;
  try {
    const std::size_t got = from.stream.read_some(buffer.data(), std::min(limit, buffer.size()));
    const auto emit = [&](std::string_view text) { from.write(text); };
    if (got == 0) {
      from.ended = true;
      from.records.finish(emit);
    } else {
      from.records.feed(std::string_view(buffer.data(), got), emit);
    }
    return got;
  } catch (...) {
    // Only this stream's capture ends; the worker may still write to it, as long as it is held.
    from.failed = true;
    const std::string text =
        std::string("Stopped capturing the worker's standard ") + stream_name(from.severity);
    from.write(severity_level::failure, text + what_was_thrown());
    return 0;
  }
}

void OutputCapture::close_oldest_released() {
  output& oldest = *released_.front();
  oldest.records.finish([&](auto text) { oldest.write(text); });
  oldest.write(severity_level::warning,
               "Closed the standard " + std::string(stream_name(oldest.severity)) +
                   " of exited worker " + std::to_string(oldest.token) +
                   ", which is no longer logged: at most " + std::to_string(released_outputs_held) +
                   " outputs of exited workers are held open");
  forget(std::find_if(outputs_.begin(), outputs_.end(),
                      [&](const auto& each) { return each.get() == &oldest; }));
}

void OutputCapture::forget(output_list::iterator ended) {
  if ((*ended)->released) std::erase(released_, ended->get());
  outputs_.erase(ended);
}

}  // namespace torv::master::worker_manager
