#pragma once

#include <utility>

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/variant.hpp>

#include "foundation/util/completion_handler.hpp"
#include "foundation/util/intrusive_count.hpp"
#include "src/component_manager/component_reference.hpp"
#include "src/scheduler/lease.hpp"

// The two faces of a pool: one for those who need a worker, one for those who have one. Any thread
// may call either, and a handler may run inside the call.

namespace torv::master::scheduler {

/// Gives an object that has both faces a single count.
class ReferenceCounted : public util::intrusive_count<ReferenceCounted> {
 public:
  virtual ~ReferenceCounted() = default;
};

/// Any worker that can serve a component, or the one with a serial.
using allocation_selector = boost::variant<component_manager::ComponentReference, serial_type>;

/// Called once: with success and a lease, or with an error and an empty one.
using allocate_handler_type = boost::function<void(const boost::system::error_code&, const Lease&)>;

class Scheduler : public virtual ReferenceCounted {
 public:
  virtual void allocate(const allocation_selector& selector,
                        const allocate_handler_type& handler) = 0;
};

using scheduler_ptr = boost::intrusive_ptr<Scheduler>;

enum class resource_health { failed, passed };

namespace detail {

/// A worker back from a lease, in its pool's keeping until the verdict of its check.
class Quarantined : public util::intrusive_count<Quarantined> {
 public:
  virtual ~Quarantined() = default;

  /// Ends the quarantine with the check's verdict: once for each lease end, from any thread.
  virtual void release(resource_health health) = 0;
};

}  // namespace detail

/// The verdict that a check owes its pool after one lease. It keeps the worker's record, and the
/// record its pool, until the first call, which alone counts; copies made before that stay armed,
/// and only one of them may report.
class HealthReport {
 public:
  HealthReport() = default;
  explicit HealthReport(boost::intrusive_ptr<detail::Quarantined> worker)
      : worker_(std::move(worker)) {}

  void operator()(resource_health health) const {
    if (const auto worker = std::move(worker_)) worker->release(health);
  }

 private:
  mutable boost::intrusive_ptr<detail::Quarantined> worker_;
};

/// Runs after every lease of a worker, and reports once: at once or later, from any thread.
using health_check_type = boost::function<void(const HealthReport&)>;

namespace detail {
inline void no_health_check(const HealthReport& report) { report(resource_health::passed); }
}  // namespace detail

using call_when_terminated_type = boost::function<void()>;

/// The means to take a worker out of its pool again. Dropping it leaves the worker there.
class Registration : public util::intrusive_count<Registration> {
 public:
  using remover_type = boost::function<void(const call_when_terminated_type&)>;

  Registration(serial_type serial, remover_type remover)
      : serial_(serial), remover_(std::move(remover)) {}

  serial_type serial() const { return serial_; }

  /// Reports once the worker is out, which waits for its lease to end. Only the first call counts.
  void remove(const call_when_terminated_type& call_when_terminated) {
    if (remover_) util::take(remover_)(call_when_terminated);
  }

 private:
  const serial_type serial_;
  remover_type remover_;
};

class Registry;

/// A worker that is being started for a pool, for as long as this lives, which keeps the pool
/// alive. It ends when it goes, on whatever thread: as a failure after `fail()`, or else as given
/// up. The registration of its worker takes it over, and ends it as the worker joins the pool.
class StartUnderWay {
 public:
  /// None.
  StartUnderWay() = default;
  StartUnderWay(StartUnderWay&& other) noexcept = default;
  StartUnderWay& operator=(StartUnderWay&& other) noexcept;
  ~StartUnderWay();

  explicit operator bool() const { return registry_ != nullptr; }

  /// No worker will come of it.
  void fail() { failed_ = true; }

 private:
  friend class Registry;
  explicit StartUnderWay(boost::intrusive_ptr<Registry> registry);

  boost::intrusive_ptr<Registry> registry_;
  bool failed_ = false;
};

class Registry : public virtual ReferenceCounted {
 public:
  /// A worker that the pool has had started brings its `start`.
  boost::intrusive_ptr<Registration> add_resource(const resource_type& resource,
                                                  const health_check_type& health_check,
                                                  StartUnderWay start = {}) {
    return add_resource_impl(resource, health_check, std::move(start));
  }

  /// While the pool has no worker, its last start has failed and none is under way, nobody waits
  /// for one: requests fail with `worker_pool_unavailable`.
  StartUnderWay begin_start();

 protected:
  /// Ends the start that a registration brings, in the caller's step. False where there is none.
  bool take_over(StartUnderWay& start) const;

 private:
  friend class StartUnderWay;

  virtual boost::intrusive_ptr<Registration> add_resource_impl(
      const resource_type& resource, const health_check_type& health_check,
      StartUnderWay start) = 0;
  /// Both from any thread, and each counts at the moment of its call; the end also inside any
  /// destructor.
  virtual void start_begun() = 0;
  virtual void start_ended(bool failed) noexcept = 0;
};

using registry_ptr = boost::intrusive_ptr<Registry>;

}  // namespace torv::master::scheduler
