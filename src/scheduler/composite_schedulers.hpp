#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "platform/vtx_install/identifier.hpp"
#include "src/scheduler/scheduler.hpp"

// The layers that make one scheduler of several pools. From the top: one limit for all, the choice
// of a pool, and for each pool the reports to the manager that sizes it.

namespace torv::master::scheduler {

/// Lets at most `limit` leases be in use. It holds back the answer, not the request: a caller over
/// the limit has its worker already, and hears of it when another lease ends.
class ConcurrentLimitScheduler final : public Scheduler {
 public:
  ConcurrentLimitScheduler(scheduler_ptr inner, std::uint32_t limit);
  ~ConcurrentLimitScheduler() override;

  void allocate(const allocation_selector& selector, const allocate_handler_type& handler) override;

 private:
  class Limiter;

  const scheduler_ptr inner_;
  const boost::intrusive_ptr<Limiter> limiter_;
};

/// Answers for the pool that does not exist.
class AlwaysFailScheduler final : public Scheduler {
 public:
  void allocate(const allocation_selector& selector, const allocate_handler_type& handler) override;
};

/// Finds the pool of a component by its runtime, and that of a worker by its serial.
class SchedulerMapClassifier {
 public:
  void add(vtx_install::VTXInstallationIdentifier runtime, std::uint64_t originator_id,
           const scheduler_ptr& pool);

  /// An `AlwaysFailScheduler` where there is none.
  Scheduler& operator()(const allocation_selector& selector) const;

 private:
  scheduler_ptr fallback_ = new AlwaysFailScheduler;
  std::map<vtx_install::VTXInstallationIdentifier, scheduler_ptr> by_runtime_;
  std::map<std::uint64_t, scheduler_ptr> by_originator_;
};

/// Passes each request to the pool that can serve it.
class MultiScheduler final : public Scheduler {
 public:
  explicit MultiScheduler(SchedulerMapClassifier classifier) : classifier_(std::move(classifier)) {}

  void allocate(const allocation_selector& selector, const allocate_handler_type& handler) override;

 private:
  const SchedulerMapClassifier classifier_;
};

/// Tells an observer of the three moments in the life of every request.
class NotifyingScheduler final : public Scheduler {
 public:
  struct Notifier {
    boost::function<void()> on_request;  ///< before the pool sees it
    boost::function<void()> on_answer;   ///< before the caller does
    boost::function<void()> on_end;      ///< after the lease, or right after an error
  };

  NotifyingScheduler(scheduler_ptr inner, Notifier notifier)
      : inner_(std::move(inner)), notifier_(std::move(notifier)) {}

  void allocate(const allocation_selector& selector, const allocate_handler_type& handler) override;

 private:
  const scheduler_ptr inner_;
  const Notifier notifier_;
};

}  // namespace torv::master::scheduler
