#pragma once

#include <csignal>
#include <mutex>

namespace torv::util::process {

/// Holds a process-wide setting, on any thread: the first holder installs it, and the last one puts
/// back what was there before.
template <class Factory>
class process_guard {
 public:
  process_guard() {
    const std::lock_guard lock(mutex_);
    if (holders_ == 0) state_ = Factory::create();
    ++holders_;
  }
  process_guard(const process_guard&) = delete;
  process_guard& operator=(const process_guard&) = delete;

  ~process_guard() {
    const std::lock_guard lock(mutex_);
    if (--holders_ == 0) Factory::destroy(state_);
  }

 private:
  static inline std::mutex mutex_;
  static inline int holders_ = 0;
  static inline decltype(Factory::create()) state_;
};

namespace detail {

// Each state is the signal's earlier action.
struct halt_on_segv_factory {
  static struct sigaction create();
  static void destroy(const struct sigaction& state) noexcept;
};

struct disable_control_c_factory {
  static struct sigaction create();
  static void destroy(const struct sigaction& state) noexcept;
};

}  // namespace detail

/// A segmentation fault stops the process, for a debugger to attach. Continued, it dies as usual.
using halt_on_segv = process_guard<detail::halt_on_segv_factory>;

/// SIGINT is ignored.
using disable_control_c = process_guard<detail::disable_control_c_factory>;

/// Gives up the controlling terminal, for good. Those standard streams that are a terminal then
/// lead to /dev/null. The process keeps its id.
void detach_console();

}  // namespace torv::util::process
