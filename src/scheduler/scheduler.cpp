/*
 * Ties a start to a token whose destructor reports the end to the registry, unless a registration
 * has taken the token over before.
 */
#include "src/scheduler/scheduler.hpp"

#include "foundation/zu/diag.hpp"

namespace torv::master::scheduler {

StartUnderWay::StartUnderWay(boost::intrusive_ptr<Registry> registry)
    : registry_(std::move(registry)) {}

StartUnderWay& StartUnderWay::operator=(StartUnderWay&& other) noexcept {
  // Ends the start held so far, with its own failure flag, once the new one is in place.
  const StartUnderWay ended(std::move(*this));
  registry_ = std::move(other.registry_);
  failed_ = other.failed_;
  return *this;
}

StartUnderWay::~StartUnderWay() {
  if (registry_) registry_->start_ended(failed_);
}

StartUnderWay Registry::begin_start() {
  start_begun();
  return StartUnderWay(this);
}

bool Registry::take_over(StartUnderWay& start) const {
  ZU_ASSERT(!start || start.registry_ == this);
  return std::exchange(start.registry_, nullptr) != nullptr;
}

}  // namespace torv::master::scheduler
