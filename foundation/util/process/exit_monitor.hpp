#pragma once

#include <memory>

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>

#include "foundation/util/thread/async_thread.hpp"

namespace torv::util::process {

/// Waits for one child process on a thread of its own, and tells any number of parties how it
/// ended. The thread outlives the monitor for as long as the process does.
class exit_monitor {
 public:
  /// Success and the exit status, or the error of the wait and none.
  using handler_type =
      boost::function<void(const boost::system::error_code&, const boost::optional<unsigned>&)>;

  /// `process->exit_status()` blocks until the end, or throws `boost::system::system_error`.
  template <class Process>
  exit_monitor(const boost::shared_ptr<Process>& process,
               const thread::async_thread_context& context) {
    watch([process] { return process->exit_status(); }, context);
  }

  /// Any thread may ask. Before the exit, `handler` is connected and later called on the watcher's
  /// thread; after it, `handler` is called at once and there is no connection.
  boost::optional<boost::signals2::connection> call_with_exit_status(const handler_type& handler);

 private:
  void watch(const boost::function<unsigned()>& wait, const thread::async_thread_context& context);

  struct impl;
  std::shared_ptr<impl> impl_;
};

}  // namespace torv::util::process
