/*
 * Pairs a startable with the scheduler it feeds, so that one object can be started as part of the
 * graph and asked for the scheduler by those who send requests.
 */
#pragma once

#include <utility>

#include "foundation/service/wrappers.hpp"
#include "src/scheduler/scheduler.hpp"

namespace torv::master::scheduler {

/// Stands in the graph for everything that feeds workers to a scheduler.
class SchedulerService : public service::startable {
 public:
  virtual scheduler_ptr get_scheduler() const = 0;

 protected:
  using startable::startable;
};

using scheduler_service_ptr = boost::intrusive_ptr<SchedulerService>;

class BasicSchedulerService final : public service::wrapped_startable<SchedulerService> {
 public:
  static scheduler_service_ptr create(service::startable_ptr wrapped, scheduler_ptr scheduler) {
    return new BasicSchedulerService(std::move(wrapped), std::move(scheduler));
  }

  // The caller's handler goes straight to the wrapped component, whose outcome thus becomes this
  // one's.
  void start(const service::on_started_type& on_started) override {
    subordinate()->start(on_started);
  }
  scheduler_ptr get_scheduler() const override { return scheduler_; }

 private:
  BasicSchedulerService(service::startable_ptr wrapped, scheduler_ptr scheduler)
      : wrapped_startable("scheduler", std::move(wrapped)), scheduler_(std::move(scheduler)) {}

  // Set at construction, so it can be fetched before the start.
  const scheduler_ptr scheduler_;
};

}  // namespace torv::master::scheduler
