#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "foundation/service/basic_startable.hpp"
#include "foundation/util/asio/callback_target.hpp"
#include "src/common/profile_state.hpp"
#include "src/scheduler/scheduler.hpp"

namespace torv::master::scheduler {

/// One pool of workers. Requests wait first in, first out; the worker that came back last is leased
/// first, since its caches are warm. After each lease a worker stays in quarantine until it has
/// passed its health check, and one that fails is never leased again.
///
/// Any thread may call it. All state lives on the pool's strand, and a handler may re-enter the
/// pool. Its I/O service has work for as long as the pool exists.
class QueueScheduler final : public Registry,
                             public Scheduler,
                             public util::enable_intrusive_shared_from_this<QueueScheduler>,
                             public util::asio::callback_target<QueueScheduler> {
 public:
  class startable;

  QueueScheduler(boost::asio::io_context& io, boost::intrusive_ptr<ProfileState> profile_state);
  ~QueueScheduler() override;

  /// What all serials of this pool have in common.
  std::uint64_t originator_id() const { return originator_.id(); }

  void allocate(const allocation_selector& selector, const allocate_handler_type& handler) override;

  /// Fails all who wait, and refuses every request from now on. Leases stay valid.
  void shut_down(const boost::function<void()>& done);

 private:
  struct RegistryEntry;
  class SharedResourceImpl;
  using entry_ptr = boost::intrusive_ptr<RegistryEntry>;
  using waiter_queue = std::deque<allocate_handler_type>;

  boost::intrusive_ptr<Registration> add_resource_impl(const resource_type& resource,
                                                       const health_check_type& health_check,
                                                       StartUnderWay start) override;
  void start_begun() override;
  void start_ended(bool failed) noexcept override;

  void private_add_resource(const entry_ptr& entry);
  void private_remove_resource(const entry_ptr& entry,
                               const call_when_terminated_type& call_when_terminated);
  void erase(const entry_ptr& entry);
  void private_start_ended(bool failed);
  bool refuses_requests() const;

  /// With no serial, any worker.
  void private_allocate(const boost::optional<serial_type>& serial,
                        const allocate_handler_type& handler);
  void allocate_next_available(const allocate_handler_type& handler);
  void allocate_by_serial(const serial_type& serial, const allocate_handler_type& handler);

  Lease start_lease(const entry_ptr& entry);
  void terminate_lease(RegistryEntry& entry);
  void check_quarantined();
  void release_from_quarantine(const entry_ptr& entry, resource_health health);
  void return_to_pool(const entry_ptr& entry);
  /// Someone waits in `queue`.
  void hand_to_first_waiter(const entry_ptr& entry, waiter_queue& queue);

  void private_shut_down(const boost::function<void()>& done);

  void profile(const auto&... text) const;

  const util::asio::work_guard work_;
  const boost::intrusive_ptr<ProfileState> profile_state_;
  Originator originator_;

  std::map<serial_type, entry_ptr> entries_;
  std::vector<entry_ptr> idle_entries_;
  waiter_queue waiters_;
  std::deque<entry_ptr> unchecked_;  // quarantined, and their checks not yet begun
  bool checking_ = false;
  /// Counted at the moment of each begin and end, on whatever thread: a start may end inside a
  /// handler of the pool that runs before its begin would reach the strand.
  std::atomic<std::uint32_t> starts_under_way_ = 0;
  bool last_start_failed_ = false;
  bool is_shut_down_ = false;
};

/// The pool's place in the graph: it is ready at once, and its stop shuts the pool down.
class QueueScheduler::startable final : public service::basic_startable<QueueScheduler::startable> {
 public:
  explicit startable(boost::intrusive_ptr<QueueScheduler> pool);

 private:
  void do_start(const service::on_started_type& on_started) override;

  const boost::intrusive_ptr<QueueScheduler> pool_;
};

boost::intrusive_ptr<QueueScheduler> make_queue_scheduler(
    boost::asio::io_context& io, const boost::intrusive_ptr<ProfileState>& profile_state);

}  // namespace torv::master::scheduler
