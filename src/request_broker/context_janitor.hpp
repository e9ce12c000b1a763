#pragma once

#include <cstdint>
#include <memory>

#include "src/component_manager/component_reference.hpp"
#include "src/scheduler/scheduler.hpp"

namespace torv::master::request_broker {

/// Destroys one context on one worker, when its component has become obsolete and idle. If the
/// worker is not to be had, the context goes with the worker.
struct ContextJanitor {
  /// Weak, since the component holds its janitors and the scheduler's workers hold the component.
  std::weak_ptr<scheduler::Scheduler> scheduler;
  scheduler::serial_type worker;
  std::uint64_t context;

  void operator()(const component_manager::ComponentReference& replacement) const;
};

}  // namespace torv::master::request_broker
