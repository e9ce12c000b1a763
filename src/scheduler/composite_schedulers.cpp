#include "src/scheduler/composite_schedulers.hpp"

#include <deque>
#include <mutex>

#include "foundation/zu/scope_guard.hpp"
#include "src/common/error_code.hpp"

namespace torv::master::scheduler {

class ConcurrentLimitScheduler::Limiter : public util::intrusive_count<Limiter> {
 public:
  explicit Limiter(std::uint32_t limit) : available_(limit) {}

  void on_allocated(const allocate_handler_type& handler, const boost::system::error_code& ec,
                    const Lease& lease) {
    if (ec) return handler(ec, lease);
    lease.call_on_release([self = shared_ptr(this)] { self->release(); });
    std::unique_lock lock(mutex_);
    if (available_ == 0 || !parked_.empty()) return parked_.push_back({handler, lease});
    --available_;
    lock.unlock();
    handler({}, lease);
  }

 private:
  struct answer {
    allocate_handler_type handler;
    Lease lease;
  };

  // A lease that is handed over may end at once, and free a place for the next. So one thread at a
  // time serves the queue, in a loop. A handler that throws ends the loop, and its exception goes
  // on. `next` is declared first so that it goes last, once the latch is down: if the end of its
  // lease frees the place, that end serves the rest.
  void release() {
    answer next;
    std::unique_lock lock(mutex_);
    ++available_;
    if (std::exchange(serving_, true)) return;
    const zu::util::scope_guard done([&] {
      if (!lock.owns_lock()) lock.lock();
      serving_ = false;
    });
    while (available_ != 0 && !parked_.empty()) {
      --available_;
      next = std::move(parked_.front());
      parked_.pop_front();
      lock.unlock();
      next.handler({}, next.lease);
      next = {};
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::uint32_t available_;
  std::deque<answer> parked_;
  bool serving_ = false;
};

ConcurrentLimitScheduler::ConcurrentLimitScheduler(scheduler_ptr inner, std::uint32_t limit)
    : inner_(std::move(inner)), limiter_(new Limiter(limit)) {}

ConcurrentLimitScheduler::~ConcurrentLimitScheduler() = default;

void ConcurrentLimitScheduler::allocate(const allocation_selector& selector,
                                        const allocate_handler_type& handler) {
  inner_->allocate(selector, [limiter = limiter_, handler](const auto& ec, const Lease& lease) {
    limiter->on_allocated(handler, ec, lease);
  });
}

void AlwaysFailScheduler::allocate(const allocation_selector& selector,
                                   const allocate_handler_type& handler) {
  const bool by_serial = boost::get<serial_type>(&selector);
  handler(by_serial ? error_code::serial_not_found() : error_code::unsupported_component(), {});
}

void SchedulerMapClassifier::add(vtx_install::VTXInstallationIdentifier runtime,
                                 std::uint64_t originator_id, const scheduler_ptr& pool) {
  by_runtime_[runtime] = pool;
  by_originator_[originator_id] = pool;
}

Scheduler& SchedulerMapClassifier::operator()(const allocation_selector& selector) const {
  const auto find = [this](const auto& pools, const auto& key) -> Scheduler& {
    const auto found = pools.find(key);
    return found == pools.end() ? *fallback_ : *found->second;
  };
  if (const auto* serial = boost::get<serial_type>(&selector)) {
    return find(by_originator_, serial->originator_id());
  }
  const auto& component = boost::get<component_manager::ComponentReference>(selector);
  return find(by_runtime_, component.meta_data().vtx_id());
}

void MultiScheduler::allocate(const allocation_selector& selector,
                              const allocate_handler_type& handler) {
  classifier_(selector).allocate(selector, handler);
}

void NotifyingScheduler::allocate(const allocation_selector& selector,
                                  const allocate_handler_type& handler) {
  notifier_.on_request();
  inner_->allocate(
      selector, [self = boost::intrusive_ptr(this), handler](const auto& ec, const Lease& lease) {
        self->notifier_.on_answer();
        // Also when the handler throws, or the observer would count the lease as in use for good.
        zu::util::scope_guard end([&] { lease.call_on_release(self->notifier_.on_end); });
        handler(ec, lease);
        end.invoke();
      });
}

}  // namespace torv::master::scheduler
