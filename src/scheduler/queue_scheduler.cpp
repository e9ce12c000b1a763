#include "src/scheduler/queue_scheduler.hpp"

#include <cassert>
#include <exception>
#include <ostream>

#include "foundation/zu/diag.hpp"
#include "foundation/zu/scope_guard.hpp"
#include "src/common/error_code.hpp"

namespace torv::master::scheduler {
namespace {

using util::asio::called_once;
using util::asio::using_post;

enum class entry_state { idle, leased, quarantined, sick };

/// Prints a worker as the log knows it.
struct name_of {
  const resource_type& worker;
};

std::ostream& operator<<(std::ostream& out, const name_of& name) {
  const auto token = name.worker->get_cached_token();
  return token ? out << "worker-" << *token : out << "worker-???";
}

template <class T>
T pop_front(std::deque<T>& queue) {
  T front = std::move(queue.front());
  queue.pop_front();
  return front;
}

/// Each of them, also after one has thrown; the first exception goes on afterwards.
void fail_waiters(const boost::system::error_code& ec, std::deque<allocate_handler_type>& queue) {
  std::exception_ptr thrown;
  while (!queue.empty()) {
    try {
      pop_front(queue)(ec, {});
    } catch (...) {
      if (!thrown) thrown = std::current_exception();
    }
  }
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace

/// The state of each lease of one worker, which begins on the strand and ends on any thread.
class QueueScheduler::SharedResourceImpl final : public detail::SharedResource {
 public:
  SharedResourceImpl(RegistryEntry& entry, boost::asio::io_context::executor_type io);

 private:
  void end() noexcept override;

  RegistryEntry& entry_;
};

struct QueueScheduler::RegistryEntry final : detail::Quarantined {
  RegistryEntry(QueueScheduler& pool, resource_type resource, serial_type serial,
                health_check_type health_check, StartUnderWay start)
      : resource(std::move(resource)),
        serial(serial),
        health_check(std::move(health_check)),
        start(std::move(start)),
        lease(*this, pool.strand().get_inner_executor()) {}

  const resource_type resource;
  const serial_type serial;
  const health_check_type health_check;
  StartUnderWay start;  // until the worker is in the pool
  entry_state state = entry_state::idle;
  /// From the begin of a lease to the verdict of its check: the pool, which the lease and the
  /// report thus keep. The lease end reads it and the verdict takes it, on any thread, at moments
  /// when the strand leaves it alone.
  boost::intrusive_ptr<QueueScheduler> pool;
  /// Those who want this worker and no other. They come first, also when it is to be removed.
  waiter_queue own_waiters;
  bool removal_requested = false;
  call_when_terminated_type call_when_terminated;
  SharedResourceImpl lease;

  void release(resource_health health) override;
};

QueueScheduler::SharedResourceImpl::SharedResourceImpl(RegistryEntry& entry,
                                                       boost::asio::io_context::executor_type io)
    : SharedResource(io, entry.resource, entry.serial), entry_(entry) {}

void QueueScheduler::SharedResourceImpl::end() noexcept {
  detail::run_in_destructor(io(), [this] {
    // Held here as well: the step may finish, and let go of the pool, on another thread while this
    // one is still inside the strand.
    const boost::intrusive_ptr<QueueScheduler> pool = entry_.pool;
    pool->strand().dispatch([pool, &entry = entry_] { pool->terminate_lease(entry); });
  });
}

// The verdict takes the pool from the record to the strand.
void QueueScheduler::RegistryEntry::release(resource_health health) {
  const boost::intrusive_ptr<QueueScheduler> owner = std::move(pool);
  ZU_ASSERT(owner);
  owner->strand().dispatch(
      [owner, entry = entry_ptr(this), health] { owner->release_from_quarantine(entry, health); });
}

QueueScheduler::QueueScheduler(boost::asio::io_context& io,
                               boost::intrusive_ptr<ProfileState> profile_state)
    : callback_target(io), work_(io.get_executor()), profile_state_(std::move(profile_state)) {}

QueueScheduler::~QueueScheduler() = default;

void QueueScheduler::profile(const auto&... text) const {
  constexpr auto severity = logging::severity_level::profile;
  if (!profile_state_->is_enabled(ProfileState::worker_pool) || !is_enabled(severity)) return;
  (logging::record(logging::logger(), severity).stream() << ... << text);
}

// Workers come and go.

boost::intrusive_ptr<Registration> QueueScheduler::add_resource_impl(
    const resource_type& resource, const health_check_type& health_check, StartUnderWay start) {
  const entry_ptr entry =
      new RegistryEntry(*this, resource, originator_.next(), health_check, std::move(start));
  call_on_strand(&QueueScheduler::private_add_resource, entry);
  return new Registration(entry->serial, callback(&QueueScheduler::private_remove_resource, entry));
}

void QueueScheduler::private_add_resource(const entry_ptr& entry) {
  if (take_over(entry->start)) --starts_under_way_;
  last_start_failed_ = false;
  entries_.emplace(entry->serial, entry);
  return_to_pool(entry);
}

void QueueScheduler::private_remove_resource(
    const entry_ptr& entry, const call_when_terminated_type& call_when_terminated) {
  if (std::exchange(entry->removal_requested, true)) zu::diag::terminate("resource removed twice");
  entry->call_when_terminated = call_when_terminated;
  if (entry->state == entry_state::idle || entry->state == entry_state::sick) erase(entry);
}

void QueueScheduler::erase(const entry_ptr& entry) {
  assert(on_strand());
  std::erase(idle_entries_, entry);
  entries_.erase(entry->serial);
  util::take(entry->call_when_terminated)();
}

// Starts of workers.

void QueueScheduler::start_begun() { ++starts_under_way_; }

// What the end changes besides the count goes to the strand, at once where the strand allows.
void QueueScheduler::start_ended(bool failed) noexcept {
  const std::uint32_t before = starts_under_way_--;
  ZU_ASSERT(before != 0);
  detail::run_in_destructor(strand().get_inner_executor(), [this, failed] {
    call_on_strand(&QueueScheduler::private_start_ended, failed);
  });
}

void QueueScheduler::private_start_ended(bool failed) {
  last_start_failed_ |= failed;
  if (refuses_requests()) fail_waiters(error_code::worker_pool_unavailable(), waiters_);
}

// Requests.

void QueueScheduler::allocate(const allocation_selector& selector,
                              const allocate_handler_type& handler) {
  // A pool serves every component alike, so the strand is given the serial alone.
  boost::optional<serial_type> serial;
  if (const auto* wanted = boost::get<serial_type>(&selector)) serial = *wanted;
  call_on_strand(&QueueScheduler::private_allocate, serial, handler);
}

void QueueScheduler::private_allocate(const boost::optional<serial_type>& serial,
                                      const allocate_handler_type& handler) {
  if (refuses_requests()) return handler(error_code::worker_pool_unavailable(), {});
  if (is_shut_down_) {
    profile("Attempt to allocate after pool is shut down");
    return handler(error_code::shutting_down(), {});
  }
  if (serial) return allocate_by_serial(*serial, handler);
  allocate_next_available(handler);
}

void QueueScheduler::allocate_next_available(const allocate_handler_type& handler) {
  profile("Request to allocate next available worker");
  if (idle_entries_.empty()) return waiters_.push_back(handler);
  const entry_ptr entry = std::move(idle_entries_.back());
  idle_entries_.pop_back();
  handler({}, start_lease(entry));
}

void QueueScheduler::allocate_by_serial(const serial_type& serial,
                                        const allocate_handler_type& handler) {
  profile("Request to allocate worker by serial number: ", serial.counter, ',', serial.origin);
  const auto found = entries_.find(serial);
  if (found == entries_.end()) return handler(error_code::serial_not_found(), {});
  const entry_ptr entry = found->second;
  if (entry->removal_requested) return handler(error_code::registration_terminated(), {});
  if (entry->state == entry_state::sick) return handler(error_code::resource_sick(), {});
  if (entry->state != entry_state::idle) return entry->own_waiters.push_back(handler);
  std::erase(idle_entries_, entry);
  handler({}, start_lease(entry));
}

// The round of a worker: lease, quarantine, and on to the next.

Lease QueueScheduler::start_lease(const entry_ptr& entry) {
  assert(on_strand());
  profile("Lease created for ", name_of{entry->resource});
  ZU_ASSERT(entry->state == entry_state::idle || entry->state == entry_state::quarantined);
  assert(!entry->pool);
  entry->state = entry_state::leased;
  entry->pool = this;
  return Lease(&entry->lease);
}

void QueueScheduler::terminate_lease(RegistryEntry& entry) {
  profile("Lease terminated for ", name_of{entry.resource});
  ZU_ASSERT(entry.state == entry_state::leased);
  entry.state = entry_state::quarantined;
  unchecked_.emplace_back(&entry);
  check_quarantined();
}

// A check may pass inline, and the next lease end inline too. So only the outermost call runs
// checks, and a long queue makes a long loop instead of a deep stack. A check or a waiter that
// throws ends the loop, and its exception goes on; the checks still to begin then run in a handler
// of their own, since no lease end may come to start them. A check that throws gives no verdict:
// its worker stays in quarantine until the check reports.
void QueueScheduler::check_quarantined() {
  assert(on_strand());
  if (std::exchange(checking_, true)) return;
  struct latch {
    QueueScheduler& pool;
    ~latch() {
      pool.checking_ = false;
      if (pool.unchecked_.empty()) return;
      pool.callback<&QueueScheduler::check_quarantined, using_post, called_once>()();
    }
  } const done{*this};
  while (!unchecked_.empty()) {
    const entry_ptr next = pop_front(unchecked_);
    next->health_check(HealthReport(next));
  }
}

void QueueScheduler::release_from_quarantine(const entry_ptr& entry, resource_health health) {
  ZU_ASSERT(entry->state == entry_state::quarantined);
  if (health == resource_health::failed) {
    profile(name_of{entry->resource}, " FAILED health check; removing from the pool");
    entry->state = entry_state::sick;
    const zu::util::scope_guard leave([this, entry, leaving = entry->removal_requested] {
      if (leaving) erase(entry);
    });
    return fail_waiters(error_code::resource_sick(), entry->own_waiters);
  }
  profile(name_of{entry->resource}, " PASSED health check; returning to the pool");
  if (!entry->own_waiters.empty()) return hand_to_first_waiter(entry, entry->own_waiters);
  if (entry->removal_requested) return erase(entry);
  return_to_pool(entry);
}

void QueueScheduler::return_to_pool(const entry_ptr& entry) {
  assert(on_strand());
  if (!waiters_.empty()) return hand_to_first_waiter(entry, waiters_);
  entry->state = entry_state::idle;
  idle_entries_.push_back(entry);
}

void QueueScheduler::hand_to_first_waiter(const entry_ptr& entry, waiter_queue& queue) {
  const allocate_handler_type waiter = pop_front(queue);
  waiter({}, start_lease(entry));
}

// Refusing requests.

bool QueueScheduler::refuses_requests() const {
  // Any start under way may yet bring a worker.
  return last_start_failed_ && entries_.empty() && starts_under_way_ == 0;
}

void QueueScheduler::shut_down(const boost::function<void()>& done) {
  call_on_strand(&QueueScheduler::private_shut_down, done);
}

void QueueScheduler::private_shut_down(const boost::function<void()>& done) {
  is_shut_down_ = true;
  waiter_queue everyone = std::exchange(waiters_, {});
  for (const auto& [serial, entry] : entries_) {
    while (!entry->own_waiters.empty()) everyone.push_back(pop_front(entry->own_waiters));
  }
  const zu::util::scope_guard report(done);
  fail_waiters(error_code::shutting_down(), everyone);
}

QueueScheduler::startable::startable(boost::intrusive_ptr<QueueScheduler> pool)
    : basic_startable("queue-scheduler", logging::logger()), pool_(std::move(pool)) {}

void QueueScheduler::startable::do_start(const service::on_started_type& on_started) {
  start_success(on_started, [self = shared_from_this()] {
    self->pool_->shut_down([self] { self->signal_stopped({}); });
  });
}

boost::intrusive_ptr<QueueScheduler> make_queue_scheduler(
    boost::asio::io_context& io, const boost::intrusive_ptr<ProfileState>& profile_state) {
  return new QueueScheduler(io, profile_state);
}

}  // namespace torv::master::scheduler
