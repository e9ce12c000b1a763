/*
 * Starts and stops the workers of several pools from posted events, keeping one load per category
 * and one memory total for all. Request events change a category's load; evaluate reads the clock,
 * starts what the growth policy asks for and sets a timer if time alone may call for more. Each
 * start reports back and either joins running_ or begins a back-off, while memory reports stop
 * resources from the front of running_. After stop(), the end is signalled once in_flight_, the
 * starts and stops still to be answered, falls to 0.
 */
#include "src/scheduler/multi_pool_manager.hpp"

#include <algorithm>
#include <stdexcept>

#include <boost/throw_exception.hpp>

#include "foundation/zu/diag.hpp"

namespace torv::master::scheduler {
namespace {

using util::asio::using_post;

// Runs in the constructor's initializer list, so a bad set throws before any member that follows
// is built. Equal values pass: trigger 100 with target 100 is accepted, target 101 is not.
const PoolParameters& validated(const PoolParameters& parameters) {
  if (parameters.queue_time_trigger() < parameters.queue_time_target()) {
    BOOST_THROW_EXCEPTION(
        std::logic_error("queue-time-target must be less than or equal to queue-time-trigger"));
  }
  if (parameters.memory_trigger() < parameters.memory_target()) {
    BOOST_THROW_EXCEPTION(std::logic_error(
        "worker-memory-target must be less than or equal to worker-memory-trigger"));
  }
  return parameters;
}

}  // namespace

struct MultiPoolManager::ManagedResource : util::intrusive_count<ManagedResource> {
  explicit ManagedResource(const ResourceCategory& category) : category(category) {}

  const ResourceCategory category;
  service::when_stopped_type when_stopped;
  service::stop_type stop;
  bool stop_requested = false;
  // This resource's share of total_memory_, kept so that a new report can replace it and a stop
  // can subtract it.
  std::uint64_t memory = 0;
};

MultiPoolManager::MultiPoolManager(service::io_service_context& context,
                                   const PoolParameters& parameters, resource_starter starter)
    : io_service_startable(context, "pool manager"),
      work_(context.io_service().get_executor()),
      clock_(util::asio::time_source::of(context.io_service())),
      parameters_(validated(parameters)),
      starter_(std::move(starter)) {}

MultiPoolManager::~MultiPoolManager() = default;

void MultiPoolManager::start_on_strand(const service::on_started_type& on_started) {
  start_success(on_started, callback<using_post>(&MultiPoolManager::stop));
}

// Demand.

NotifyingScheduler::Notifier MultiPoolManager::notifier(const ResourceCategory& category) {
  return {callback<using_post>(&MultiPoolManager::on_request_queued, category),
          callback<using_post>(&MultiPoolManager::on_request_dequeued, category),
          callback<using_post>(&MultiPoolManager::on_lease_ended, category)};
}

void MultiPoolManager::on_request_queued(const ResourceCategory& category) {
  CategoryState& state = state_of(category);
  // Only the step from 0 to 1 sets the start, so this times how long the queue has been non-empty,
  // not the age of a request.
  if (state.load.waiting++ == 0) state.queue_start = clock_.now();
  evaluate(category);
}

void MultiPoolManager::on_request_dequeued(const ResourceCategory& category) {
  pool_load& load = state_of(category).load;
  --load.waiting;
  ++load.active;
  set_timer(category);
}

void MultiPoolManager::on_lease_ended(const ResourceCategory& category) {
  --state_of(category).load.active;
  set_timer(category);
}

void MultiPoolManager::on_timer(const ResourceCategory& category,
                                const boost::system::error_code& ec) {
  if (ec) return;
  // Cleared so that set_timer may arm again for the same queue_start, which it would otherwise
  // take for a wait still running.
  state_of(category).timed_queue_start.reset();
  evaluate(category);
}

MultiPoolManager::CategoryState& MultiPoolManager::state_of(const ResourceCategory& category) {
  // Map nodes stay put when others are inserted, so callers may keep the reference while more
  // categories appear.
  return categories_.try_emplace(category, context().io_service()).first->second;
}

void MultiPoolManager::evaluate(const ResourceCategory& category) {
  CategoryState& state = state_of(category);
  state.load.queue_time = util::from_chrono(clock_.now() - state.queue_start);
  grow(category);
  // After grow, because the workers just started already count in the load that decides on the
  // timer.
  set_timer(category);
}

void MultiPoolManager::grow(const ResourceCategory& category) {
  if (stopped_ || state_of(category).backing_off) return;
  for (auto n = workers_to_start(state_of(category).load, parameters_); n != 0; --n) {
    start_resource(category);
  }
}

void MultiPoolManager::set_timer(const ResourceCategory& category) {
  CategoryState& state = state_of(category);
  if (stopped_ || !awaits_trigger(state.load, parameters_)) {
    if (std::exchange(state.timed_queue_start, std::nullopt)) state.timer.cancel();
    return;
  }
  // A wait for the same queue_start still ends at the right moment. With a trigger of 5 s and a
  // queue 2 s old, 3 s are set; a call 1 s later changes nothing.
  if (std::exchange(state.timed_queue_start, state.queue_start) == state.queue_start) return;
  const util::duration queued = util::from_chrono(clock_.now() - state.queue_start);
  state.timer.async_wait(std::max(parameters_.queue_time_trigger() - queued, util::duration()),
                         callback<using_post>(&MultiPoolManager::on_timer, category));
}

// Resources.

void MultiPoolManager::start_resource(const ResourceCategory& category) {
  TORV_LOG(*logger(), milestone) << "starting resource, category = " << category;
  // stop() clears starter_, so nothing may get here after it; grow checks first.
  ZU_ASSERT(!stopped_);
  const resource_ptr resource = new ManagedResource(category);
  starter_(category, callback<using_post>(&MultiPoolManager::on_memory_updated, resource))
      ->start(callback<using_post>(&MultiPoolManager::on_resource_started, resource));
  // Raised after start(), which is in time because the result is posted to this strand and can't
  // be handled before this handler returns.
  ++state_of(category).load.count;
  ++in_flight_;
}

void MultiPoolManager::on_resource_started(const resource_ptr& resource,
                                           const boost::system::error_code& ec,
                                           const service::when_stopped_type& when_stopped,
                                           const service::stop_type& stop) {
  --in_flight_;
  const ResourceCategory& category = resource->category;
  if (ec) return on_start_failed(category, ec);

  TORV_LOG(*logger(), progress) << "Resource successfully started (category=" << category << ")";
  resource->when_stopped = when_stopped;
  resource->stop = stop;
  if (stopped_) {
    // The stop found this one still starting and not in running_, so it is stopped here;
    // in_flight_ rises again before anything checks it for 0.
    TORV_LOG(*logger(), progress) << "The pool is stopped; stopping the new resource...";
    return stop_resource(resource);
  }
  running_.push_back(resource);
  CategoryState& state = state_of(category);
  state.failed_starts = 0;
  TORV_LOG(*logger(), progress) << "Added to the pool";
  // The back-off ends here, not when its cancelled wait comes back, so that a failure in between
  // backs off anew.
  if (!std::exchange(state.backing_off, false)) return;
  state.retry_timer.cancel();
  evaluate(category);
}

void MultiPoolManager::on_start_failed(const ResourceCategory& category,
                                       const boost::system::error_code& ec) {
  TORV_LOG(*logger(), failure) << "Resource could not be started: " << ec.message()
                               << ", code=" << ec.value() << ", category=" << category;
  CategoryState& state = state_of(category);
  ++state.failed_starts;
  --state.load.count;
  back_off(category);
  set_timer(category);
  finish_if_stopped();
}

void MultiPoolManager::back_off(const ResourceCategory& category) {
  CategoryState& state = state_of(category);
  // Starts that fail together share one wait but all count. If three fail, the first sets 0.1 s
  // and the others only raise failed_starts to 3, so a fourth failure after that wait sets 0.8 s.
  if (stopped_ || std::exchange(state.backing_off, true)) return;
  state.retry_timer.async_wait(
      retry_delay(state.failed_starts),
      callback<using_post>(&MultiPoolManager::on_retry_timer, category, ++state.back_offs));
}

// Also after the stop, which cancels the wait. The wait of a back-off that a success has ended,
// cancelled or run out before the cancel, may come back after the next has begun: it ends nothing.
void MultiPoolManager::on_retry_timer(const ResourceCategory& category, std::uint32_t back_off,
                                      const boost::system::error_code&) {
  CategoryState& state = state_of(category);
  if (back_off != state.back_offs || !std::exchange(state.backing_off, false)) return;
  evaluate(category);
}

void MultiPoolManager::on_memory_updated(const resource_ptr& resource, std::uint64_t bytes) {
  // Its bytes left the total when its stop began; a late report would add them back for good.
  if (resource->stop_requested) return;
  // Unsigned wrap-around is intended: from 300 to 200 the change is 2^64 - 100, and adding it
  // lowers a total of 1000 to 900.
  const std::uint64_t change = bytes - std::exchange(resource->memory, bytes);
  total_memory_ += change;
  TORV_LOG(*logger(), progress) << "memory usage updated, new total is " << total_memory_ << " ("
                                << std::showpos << static_cast<std::int64_t>(change) << ")";
  // With trigger 1000 and target 800, a total of 1050 whose oldest use 100 and 200 stops both,
  // passing 950 and ending at 750. Resources still starting count too but can't be stopped yet, so
  // running_ may empty first.
  if (total_memory_ <= parameters_.memory_trigger()) return;
  while (total_memory_ > parameters_.memory_target() && !running_.empty()) stop_oldest_resource();
}

void MultiPoolManager::stop_oldest_resource() {
  const resource_ptr oldest = std::move(running_.front());
  running_.pop_front();
  stop_resource(oldest);
}

void MultiPoolManager::stop_resource(const resource_ptr& resource) {
  TORV_LOG(*logger(), milestone) << "stopping resource, category = " << resource->category;
  total_memory_ -= resource->memory;
  --state_of(resource->category).load.count;
  // May start a replacement at once. That one joins running_ only when its start is reported, so
  // the loops that empty running_ still end.
  evaluate(resource->category);

  resource->stop_requested = true;
  // Asked for before the stop is called, so that the end can't go unheard.
  util::take(resource->when_stopped)(callback<using_post>(&MultiPoolManager::on_resource_stopped),
                                     service::permanent_connection);
  util::take(resource->stop)();
  ++in_flight_;
}

void MultiPoolManager::on_resource_stopped(const boost::system::error_code& ec) {
  --in_flight_;
  // Before the pool manager's own stop, a worker's stop error is dropped; afterwards the last one
  // becomes the result.
  if (stopped_ && ec) stop_error_ = ec;
  finish_if_stopped();
}

// The stop.

void MultiPoolManager::stop() {
  // Set before the resources are stopped, since each stop calls evaluate, which would otherwise
  // start new ones.
  if (std::exchange(stopped_, true)) return;
  starter_.clear();
  while (!running_.empty()) stop_oldest_resource();
  for (auto& [category, state] : categories_) {
    state.timer.cancel();
    state.retry_timer.cancel();
  }
  // With nothing in flight no later event would signal the end.
  finish_if_stopped();
}

void MultiPoolManager::finish_if_stopped() {
  if (stopped_ && in_flight_ == 0) signal_stopped(stop_error_);
}

}  // namespace torv::master::scheduler
