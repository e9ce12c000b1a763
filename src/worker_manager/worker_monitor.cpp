/*
 * Keeps one test worker alive: it starts the worker, registers it with the pool, replaces it when
 * it exits, and on a stop takes it out of the pool and shuts it down. It is a state machine in
 * which a handler takes the current state and an event and returns the next state. Work is asked
 * for with a callback made by `event<...>()`, whose answer comes back as an event. The monitor
 * stops only once no answer is outstanding, so a cancelled timer is still waited for. A start
 * under way moves from state to state until the pool has been told how it ended.
 */
#include "src/worker_manager/worker_monitor.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>

#include "foundation/service/state_machine.hpp"
#include "foundation/util/asio/error.hpp"
#include "src/scheduler/growth_policy.hpp"

namespace torv::master::worker_manager {
namespace {

using service::state_machine2::start_event;
using service::state_machine2::stop_event;
using service::state_machine2::stopped_state;
using registration_ptr = boost::intrusive_ptr<scheduler::Registration>;
using scheduler::StartUnderWay;
using start_report = start_event::report_type;
using worker_observer_type = boost::function<void(const worker_process_ptr&)>;

// Runs from the moment the shutdown request is made, and covers both the answer to it and the
// exit: an answer after 5 seconds leaves 15 for the process to end.
const boost::posix_time::seconds kill_timeout(20);

// clang-format off

// Each event answers one thing that the monitor has asked for, and comes exactly once.
struct WorkerStartEvent    { boost::system::error_code ec; worker_process_ptr worker; };
struct WorkerShutdownEvent { boost::system::error_code ec; };
// `status` is empty when no exit code could be had, and `ec` then says why. The worker counts as
// exited either way.
struct WorkerExitEvent     { boost::system::error_code ec; boost::optional<unsigned> status; };
struct UnregisterEvent     {};
// Comes after a cancel as well as after the full time, so what it means depends on the state that
// receives it, not on `ec`.
struct KillTimerEvent      { boost::system::error_code ec; };
struct RetryTimerEvent     { boost::system::error_code ec; };

// A state is known by the answers that are still to come, and the monitor stops when none is.
//
//                                            start  unregister  shutdown  exit  timer  retry
// Starting, Running- and StoppingRestarting    x
// Running- and StoppingWaiting                                                          x
// Running                                                                  x
// Running- and StoppingExitedUnregistering              x
// StoppingUnregistering                                 x                  x
// TimedShuttingDown                                                x       x      x
// CancellingKillTimerShuttingDown                                  x              x
// ShuttingDown                                                     x       x
// KilledExitedShuttingDown                                         x
// TimedExiting                                                             x      x
// CancellingKillTimer                                                             x
// Exiting                                                                  x
struct InitializedState                     {};
// `report` is called once, with the error of a failed first start or with the callback that asks
// the monitor to stop.
struct StartingState                        { start_report report; StartUnderWay start; };
struct RunningState                         { worker_process_ptr worker; registration_ptr handle; };
// From here on the token alone is kept, for the log: the process has ended, and nothing more is
// asked of the worker.
struct RunningUnregisteringState            { std::uint64_t token; };
struct RunningRestartingState               { std::uint64_t old_token; StartUnderWay start; };
struct RunningWaitingState                  { std::uint64_t old_token; };
struct StoppingWaitingState                 { std::uint64_t old_token; };
// The worker itself is still needed here: for its connection if it exits first, or for the
// shutdown request once it is out of the pool.
struct StoppingUnregisteringState           { worker_process_ptr worker; };
struct StoppingExitedUnregisteringState     { std::uint64_t token; };
struct StoppingRestartingState              { std::uint64_t old_token; StartUnderWay start; };
struct TimedShuttingDownState               { worker_process_ptr worker; };
struct CancellingKillTimerShuttingDownState { std::uint64_t token; };
struct ShuttingDownState                    { std::uint64_t token; };
struct KilledExitedShuttingDownState        { std::uint64_t token; };
// `killed` is true when a failed shutdown request has already led to the kill, so that the timer's
// event doesn't kill a second time.
struct TimedExitingState                    { worker_process_ptr worker; bool killed; };
struct CancellingKillTimerState             { std::uint64_t token; };
struct ExitingState                         { std::uint64_t token; };

// clang-format on

void kill_process(const BasicWorkerProcess& worker, const logging::logger& logger) try {
  // A failure to kill is logged and goes no further, so that the state change or health report
  // that the caller is in the middle of is still completed.
  worker.process->kill();
} catch (...) {
  TORV_LOG(logger, failure) << "Error killing worker " << worker.token << ": "
                            << boost::current_exception_diagnostic_information();
}

/// An error that the worker itself has reported is no sickness; a failure of the connection is, and
/// the worst are a worker whose reply can't be read and one out of step, which has sent bytes that
/// answer no request.
enum class worker_health { healthy, sick, unreadable, out_of_step };

// The two special codes are tested first, so that they keep their own grade whatever `is_reported`
// says of them.
worker_health judge(const boost::system::error_code& ec) {
  if (ec == util::asio::error::unexpected_bytes()) return worker_health::out_of_step;
  if (ec == util::asio::error::serialization_error()) return worker_health::unreadable;
  if (!worker_protocol::error_code::is_reported(ec)) return worker_health::sick;
  return worker_health::healthy;
}

// The grades are declared from best to worst, and `std::max` relies on that order: one reported
// error and one unreadable reply give `unreadable`. A history of reported errors alone is cleared,
// so that the next check sees only newer ones; a worse one is left in place. An empty history is
// healthy.
worker_health check_worker_health(worker_protocol::AsyncWorker& connection) {
  const auto history = connection.get_error_history();
  worker_health worst = worker_health::healthy;
  for (const auto& [method, ec] : history) worst = std::max(worst, judge(ec));
  if (worst == worker_health::healthy && !history.empty()) connection.clear_error_history();
  return worst;
}

// Handlers that can end in more than one state return `any_state`; the others name their one
// successor in the signature. A new state needs a handler for each answer that can still arrive in
// it, and a place in the list of template arguments.
class BasicWorkerProcessMonitor final
    : public service::state_machine2::machine<
          BasicWorkerProcessMonitor, InitializedState, StartingState, RunningState,
          RunningUnregisteringState, RunningRestartingState, RunningWaitingState,
          StoppingWaitingState, StoppingUnregisteringState, StoppingExitedUnregisteringState,
          StoppingRestartingState, TimedShuttingDownState, CancellingKillTimerShuttingDownState,
          ShuttingDownState, KilledExitedShuttingDownState, TimedExitingState,
          CancellingKillTimerState, ExitingState> {
 public:
  BasicWorkerProcessMonitor(service::io_service_context& context, factory_ptr factory,
                            scheduler::registry_ptr registry, worker_observer_type worker_observer)
      : machine(context, "worker"),
        factory_(std::move(factory)),
        registry_(std::move(registry)),
        worker_observer_(std::move(worker_observer)),
        kill_timer_(context.io_service()),
        retry_timer_(context.io_service()) {}

  // The start.

  StartingState on(InitializedState&, const start_event& start) {
    TORV_LOG(log(), progress) << "monitor initialized; starting worker...";
    return {start.report, start_worker()};
  }

  // A first worker that can't be started is not tried again: the error is reported and the monitor
  // stops at once. Only replacements are retried.
  any_state on(StartingState& state, const WorkerStartEvent& started) {
    if (started.ec) {
      TORV_LOG(log(), failure) << "worker failed to start: " << started.ec.message()
                               << " (code = " << started.ec.value() << ")";
      state.start.fail();
      state.report(started.ec, {});
      return stopped_state{};
    }
    TORV_LOG(log(), milestone) << "Worker " << started.worker->token << " started";
    // Registration comes before the report, so whoever receives the report finds the worker
    // already in the pool. The means to stop the monitor is handed out with that report, and the
    // starting state has no handler for a stop.
    const RunningState running = register_worker(started.worker, std::move(state.start));
    state.report({}, event<stop_event>());
    return running;
  }

  // Running, and replacing a worker that has exited.

  StoppingUnregisteringState on(RunningState& state, const stop_event&) {
    // Asked for first, so that whoever reads the record can count on the pool leasing it no more.
    state.handle->remove(event<UnregisterEvent>());
    TORV_LOG(log(), milestone) << "Waiting for worker " << state.worker->token
                               << " to finish pending activity";
    return {state.worker};
  }

  // A worker killed by its own health check comes this way too. The replacement waits until the
  // pool has let go of the old registration.
  RunningUnregisteringState on(RunningState& state, const WorkerExitEvent& exit) {
    log_worker_exit(state.worker->token, exit, unexpectedly);
    // A call under way could otherwise wait for ever, reading or writing, on a connection that a
    // process left behind holds open; the lease would never end, and neither would the removal.
    state.worker->connection->hang_up();
    state.handle->remove(event<UnregisterEvent>());
    return {state.worker->token};
  }

  // The removal asked for at the exit is still under way and is not asked for again. The change of
  // state alone makes its answer stop the monitor instead of starting a replacement.
  StoppingExitedUnregisteringState on(RunningUnregisteringState& state, const stop_event&) {
    TORV_LOG(log(), milestone) << "Worker " << state.token << ": stop requested";
    return {state.token};
  }

  RunningRestartingState on(RunningUnregisteringState& state, const UnregisterEvent&) {
    worker_observer_(nullptr);
    // First, so that whoever reads the record can count on the pool to know of the start.
    StartUnderWay start = start_worker();
    TORV_LOG(log(), milestone) << "Restarting worker " << state.token;
    return {state.token, std::move(start)};
  }

  // The start can't be recalled, so its answer is awaited. Moving `start` along keeps it counted
  // by the pool until then.
  StoppingRestartingState on(RunningRestartingState& state, const stop_event&) {
    TORV_LOG(log(), milestone)
        << "Worker monitor: stop requested while starting replacement for worker "
        << state.old_token;
    return {state.old_token, std::move(state.start)};
  }

  // Unlike the first start, a failed replacement leads to a wait and another attempt, with no
  // limit on the number of attempts here.
  any_state on(RunningRestartingState& state, const WorkerStartEvent& started) {
    if (started.ec) {
      TORV_LOG(log(), failure) << "Restart failed, code=" << started.ec.value()
                               << ", message=" << started.ec.message()
                               << ", worker=" << state.old_token;
      state.start.fail();
      return wait_before_retry(state.old_token);
    }
    TORV_LOG(log(), milestone) << "Worker " << started.worker->token
                               << " started (replacing worker " << state.old_token << ")";
    return register_worker(started.worker, std::move(state.start));
  }

  // `ec` needs no look: the timer is cancelled only on the way to `StoppingWaitingState`, which
  // has its own handler for this event.
  RunningRestartingState on(RunningWaitingState& state, const RetryTimerEvent&) {
    return {state.old_token, start_worker()};
  }

  // Stopping at once would leave the timer's event to arrive at a monitor that has already ended.
  // If the timer had run out just before the cancel, its event ends the wait in the same way and
  // starts nothing.
  StoppingWaitingState on(RunningWaitingState& state, const stop_event&) {
    TORV_LOG(log(), milestone) << "Worker monitor: stop requested while waiting to replace worker "
                               << state.old_token;
    retry_timer_.cancel();
    return {state.old_token};
  }

  stopped_state on(StoppingWaitingState& state, const RetryTimerEvent&) {
    return enter_stopped(state.old_token);
  }

  // Stopping: first out of the pool.

  StoppingExitedUnregisteringState on(StoppingUnregisteringState& state,
                                      const WorkerExitEvent& exit) {
    log_worker_exit(state.worker->token, exit, unexpectedly);
    state.worker->connection->hang_up();  // as when running
    return {state.worker->token};
  }

  // The kill timer starts only now that the pool has given the worker up. Work that was pending at
  // the stop is therefore not cut short by the 20 seconds.
  TimedShuttingDownState on(StoppingUnregisteringState& state, const UnregisterEvent&) {
    TORV_LOG(log(), milestone) << "Starting graceful shutdown of worker " << state.worker->token;
    return start_graceful_shutdown(state.worker);
  }

  stopped_state on(StoppingExitedUnregisteringState& state, const UnregisterEvent&) {
    return enter_stopped(state.token);
  }

  // The new worker was never registered, so there is nothing to remove from the pool and the
  // shutdown can begin directly. In both outcomes the start is neither failed nor turned into a
  // registration, but given up with this state.
  any_state on(StoppingRestartingState& state, const WorkerStartEvent& started) {
    if (started.ec) {
      TORV_LOG(log(), progress) << "Failed to start a worker to replace worker " << state.old_token
                                << " after stop was requested; what luck!";
      return enter_stopped(state.old_token);
    }
    TORV_LOG(log(), milestone) << "Worker " << started.worker->token << " (replaces "
                               << state.old_token
                               << ") started after stop requested; shutting down...";
    // The states that follow count on an exit event. Without this call it would never be asked
    // for, and the monitor could not stop.
    watch_worker(started.worker);
    return start_graceful_shutdown(started.worker);
  }

  // Stopping: then the shutdown request, the exit and the kill timer, in any order.

  TimedExitingState on(TimedShuttingDownState& state, const WorkerShutdownEvent& sent) {
    if (sent.ec) {
      TORV_LOG(log(), milestone) << "Graceful shutdown of worker " << state.worker->token
                                 << " failed (error = " << sent.ec.message()
                                 << ", code = " << sent.ec.value()
                                 << "); killing the worker process now";
      // A worker that didn't get the request has no reason to end, so it is killed without waiting
      // out the timer. The exit and the event of the cancelled timer are still to come.
      kill_worker(*state.worker);
      cancel_kill_timer();
      return {.worker = state.worker, .killed = true};
    }
    TORV_LOG(log(), milestone) << "Shutdown request was successfully sent to worker "
                               << state.worker->token << "; waiting for process to exit...";
    return {.worker = state.worker, .killed = false};
  }

  // The process has ended before the answer to the request came. Nothing is left to kill, but that
  // answer and the timer's event are both awaited, in either order.
  CancellingKillTimerShuttingDownState on(TimedShuttingDownState& state,
                                          const WorkerExitEvent& exit) {
    log_worker_exit(state.worker->token, exit);
    cancel_kill_timer();
    return {state.worker->token};
  }

  // Neither the answer nor the exit came in time. The timer is spent, so after the kill those two
  // remain, and the token is enough for them.
  ShuttingDownState on(TimedShuttingDownState& state, const KillTimerEvent&) {
    log_timeout(state.worker->token);
    kill_worker(*state.worker);
    return {state.worker->token};
  }

  CancellingKillTimerState on(CancellingKillTimerShuttingDownState& state,
                              const WorkerShutdownEvent&) {
    TORV_LOG(log(), milestone) << "Shutdown request was successfully sent to worker " << state.token
                               << " (process exit code already read)";
    return {state.token};
  }

  // It makes no difference whether the timer was cancelled or ran out just before: the process has
  // exited, so the result is only logged.
  KilledExitedShuttingDownState on(CancellingKillTimerShuttingDownState& state,
                                   const KillTimerEvent& timer) {
    TORV_LOG(log(), progress) << "Worker " << state.token
                              << " kill timer completed, result = " << timer.ec.message()
                              << ", code = " << timer.ec.value();
    return {state.token};
  }

  // After the kill, an error here changes nothing: the exit is awaited whatever the result.
  ExitingState on(ShuttingDownState& state, const WorkerShutdownEvent& sent) {
    TORV_LOG(log(), progress) << "Done sending shutdown request to worker " << state.token << ": "
                              << sent.ec.message() << ", code = " << sent.ec.value();
    return {state.token};
  }

  KilledExitedShuttingDownState on(ShuttingDownState& state, const WorkerExitEvent& exit) {
    log_worker_exit(state.token, exit);
    return {state.token};
  }

  stopped_state on(KilledExitedShuttingDownState& state, const WorkerShutdownEvent&) {
    return enter_stopped(state.token);
  }

  // The usual end of a stop: the request is answered, the process exits, say after 3 seconds, the
  // timer is cancelled, and its event then stops the monitor.
  CancellingKillTimerState on(TimedExitingState& state, const WorkerExitEvent& exit) {
    log_worker_exit(state.worker->token, exit);
    cancel_kill_timer();
    return {state.worker->token};
  }

  ExitingState on(TimedExitingState& state, const KillTimerEvent&) {
    log_timeout(state.worker->token);
    if (!state.killed) kill_worker(*state.worker);
    return {state.worker->token};
  }

  stopped_state on(CancellingKillTimerState& state, const KillTimerEvent&) {
    return enter_stopped(state.token);
  }

  stopped_state on(ExitingState& state, const WorkerExitEvent& exit) {
    log_worker_exit(state.token, exit);
    return enter_stopped(state.token);
  }

 private:
  static constexpr const char* unexpectedly = "unexpectedly ";

  /// The start, as the pool counts it, ends with the state that waits for it: as failed, as
  /// given up after a stop, or with the registration of the worker.
  StartUnderWay start_worker() {
    // The pool counts the start before the factory is asked for the process, so that no answer can
    // come for a start it doesn't know of.
    StartUnderWay start = registry_->begin_start();
    factory_->make_process(event<WorkerStartEvent>());
    return start;
  }

  // To be called once for each worker that has started, since it asks for that worker's one exit
  // event. The observer follows the worker from here until it is given null.
  void watch_worker(const worker_process_ptr& worker) {
    worker->exit_monitor->call_with_exit_status(event<WorkerExitEvent>());
    worker_observer_(worker);
  }

  // The count is raised before it is used: the first failure in a row asks for `retry_delay(1)`,
  // the third for `retry_delay(3)`.
  RunningWaitingState wait_before_retry(std::uint64_t old_token) {
    const util::duration delay = scheduler::retry_delay(++failed_restarts_);
    TORV_LOG(log(), milestone) << "Next attempt to replace worker " << old_token << " in "
                               << util::to_string(delay);
    retry_timer_.async_wait(delay, event<RetryTimerEvent>());
    return {old_token};
  }

  // Registration, not a long life, resets the count of failures. A worker that starts and soon
  // exits is replaced without a delay; only failed starts are spaced out.
  RunningState register_worker(const worker_process_ptr& worker, StartUnderWay start) {
    failed_restarts_ = 0;
    watch_worker(worker);
    // The check captures the worker and a copy of the logger but not the monitor, so it touches
    // none of the monitor's state. For that reason it calls `kill_process` and not `kill_worker`;
    // the observer hears of the loss when the exit has been handled and the registration removed.
    const auto health_check = [worker, logger = log()](const scheduler::HealthReport& report) {
      const worker_health health = check_worker_health(*worker->connection);
      if (health == worker_health::healthy) return report(scheduler::resource_health::passed);
      if (health == worker_health::out_of_step) {
        TORV_LOG(logger, failure) << "Worker " << worker->token
                                  << " sent bytes that answer no request; killing and replacing it";
      }
      if (health == worker_health::unreadable) {
        TORV_LOG(logger, failure) << "Worker " << worker->token
                                  << " sent a reply that can't be read; killing and replacing it";
      }
      // The pool will never lease it again, and only its exit gets it replaced.
      kill_process(*worker, logger);
      report(scheduler::resource_health::failed);
    };
    return {worker, registry_->add_resource(worker->connection, health_check, std::move(start))};
  }

  TimedShuttingDownState start_graceful_shutdown(const worker_process_ptr& worker) {
    // Set before the request is made, so that a request which is never answered is bounded as
    // well.
    kill_timer_.async_wait(kill_timeout, event<KillTimerEvent>());
    worker->connection->shutdown(event<WorkerShutdownEvent>());
    return {worker};
  }

  // The observer lets go of the worker at the kill, without waiting for the exit. `enter_stopped`
  // passes null again later, so an observer must accept it twice in a row.
  void kill_worker(const BasicWorkerProcess& worker) {
    kill_process(worker, log());
    worker_observer_(nullptr);
  }

  // This doesn't take the timer out of the reckoning: the caller must move to a state that still
  // handles `KillTimerEvent`.
  void cancel_kill_timer() {
    kill_timer_.cancel();
    TORV_LOG(log(), progress) << "kill timer cancelled";
  }

  // The common end of a stop, whether the worker has exited or its replacement never came; `token`
  // is then that of the worker last known. Only a failed first start ends without it.
  stopped_state enter_stopped(std::uint64_t token) {
    TORV_LOG(log(), milestone) << "Worker " << token << " successfully stopped.";
    worker_observer_(nullptr);
    return {};
  }

  // `how` brings its own trailing space, so that an empty one leaves no gap: "Worker 7 exited
  // unexpectedly with code 3", or "Worker 7 exited with code 3".
  void log_worker_exit(std::uint64_t token, const WorkerExitEvent& exit, const char* how = "") {
    TORV_LOG(log(), milestone) << "Worker " << token << " exited " << how
                               << (exit.status
                                       ? "with code " + std::to_string(*exit.status)
                                       : "(no exit code available :  " + exit.ec.message() + ")");
  }

  void log_timeout(std::uint64_t token) {
    TORV_LOG(log(), milestone) << "Timeout waiting for shutdown; killing worker " << token;
  }

  const logging::logger& log() const { return *logger(); }

  const factory_ptr factory_;
  const scheduler::registry_ptr registry_;
  const worker_observer_type worker_observer_;
  util::asio::timer kill_timer_;
  util::asio::timer retry_timer_;
  std::uint32_t failed_restarts_ = 0;  // since a worker last registered
};

}  // namespace

// Without a memory callback the observer does nothing, which spares the monitor a test before each
// call, and the interval goes unused. With one, the updater is handed each new worker and null
// when it is gone. Nothing is launched here; the first worker waits for the start event.
service::startable_ptr make_worker_monitor(
    service::io_service_context& context, const factory_ptr& factory,
    const scheduler::registry_ptr& registry, const util::duration& memory_check_interval,
    const boost::optional<memory_callback_type>& memory_callback) {
  worker_observer_type observer = [](const worker_process_ptr&) {};
  if (memory_callback) {
    observer = util::make_intrusive<BasicMemoryUpdater>(context.io_service(), memory_check_interval,
                                                        *memory_callback)
                   ->callback(&BasicMemoryUpdater::set_worker);
  }
  return new BasicWorkerProcessMonitor(context, factory, registry, observer);
}

}  // namespace torv::master::worker_manager
