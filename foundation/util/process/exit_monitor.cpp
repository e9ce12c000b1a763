/*
 * Runs a blocking wait on a spawned thread and latches its outcome in state which that thread and
 * the monitor share, so handlers get the same values whether they connect before or after the
 * exit.
 */
#include "foundation/util/process/exit_monitor.hpp"

#include <boost/system/system_error.hpp>

#include "foundation/util/signals/latching_signal.hpp"

namespace torv::util::process {

struct exit_monitor::impl {
  signals::concurrent_latching_signal<void(const boost::system::error_code&,
                                           const boost::optional<unsigned>&)>
      exited;
};

void exit_monitor::watch(const boost::function<unsigned()>& wait,
                         const thread::async_thread_context& context) {
  impl_ = std::make_shared<impl>();
  // The lambda holds the shared state and not `this`, so the monitor can be destroyed while the
  // wait still blocks.
  context.spawn([state = impl_, wait] {
    boost::system::error_code ec;
    boost::optional<unsigned> status;
    try {
      status = wait();
    } catch (const boost::system::system_error& error) {
      ec = error.code();
    }
    state->exited(ec, status);
  });
}

boost::optional<boost::signals2::connection> exit_monitor::call_with_exit_status(
    const handler_type& handler) {
  return impl_->exited.connect(handler);
}

}  // namespace torv::util::process
