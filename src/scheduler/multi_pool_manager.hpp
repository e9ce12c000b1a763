#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "foundation/service/io_service_startable.hpp"
#include "foundation/util/asio/timer.hpp"
#include "platform/vtx_install/identifier.hpp"
#include "src/scheduler/composite_schedulers.hpp"
#include "src/scheduler/growth_policy.hpp"

namespace torv::master::scheduler {

/// Decides, for the pools of several runtimes together, when a worker starts and when one stops. It
/// starts them as requests queue, stops the oldest when all together use too much memory, and
/// leases nothing itself. A resource, to it, is the startable of one worker.
///
/// Every event is posted to its strand. Its I/O service has work for as long as it exists.
class MultiPoolManager final : public service::io_service_startable<MultiPoolManager> {
 public:
  using ResourceCategory = vtx_install::VTXInstallationIdentifier;
  using memory_callback_type = boost::function<void(std::uint64_t bytes)>;
  using resource_starter =
      boost::function<service::startable_ptr(const ResourceCategory&, const memory_callback_type&)>;

  /// After each failed start of a pool its next waits, for longer the more have failed in a row
  /// (`retry_delay`). Whether the pool refuses calls meanwhile is the pool's own rule: each
  /// resource tells its pool of its start. Throws `std::logic_error` for a target above its
  /// trigger.
  MultiPoolManager(service::io_service_context& context, const PoolParameters& parameters,
                   resource_starter starter);
  ~MultiPoolManager() override;

  /// How the pool of `category` tells the manager of its requests.
  NotifyingScheduler::Notifier notifier(const ResourceCategory& category);

 private:
  using time_point = util::asio::time_source::time_point;

  struct ManagedResource;
  using resource_ptr = boost::intrusive_ptr<ManagedResource>;

  struct CategoryState {
    explicit CategoryState(boost::asio::io_context& io) : timer(io), retry_timer(io) {}

    pool_load load;
    time_point queue_start;
    std::uint32_t failed_starts = 0;  // since the last one that succeeded
    util::asio::timer timer;
    std::optional<time_point> timed_queue_start;  // the one that the timer is set for
    util::asio::timer retry_timer;
    bool backing_off = false;     // no start until the retry timer has run out
    std::uint32_t back_offs = 0;  // begun so far: tells the latest one's wait from earlier ones
  };

  void start_on_strand(const service::on_started_type& on_started) override;

  void on_request_queued(const ResourceCategory& category);
  void on_request_dequeued(const ResourceCategory& category);
  void on_lease_ended(const ResourceCategory& category);
  void on_timer(const ResourceCategory& category, const boost::system::error_code& ec);

  CategoryState& state_of(const ResourceCategory& category);
  void evaluate(const ResourceCategory& category);
  void grow(const ResourceCategory& category);
  void set_timer(const ResourceCategory& category);

  void start_resource(const ResourceCategory& category);
  void on_resource_started(const resource_ptr& resource, const boost::system::error_code& ec,
                           const service::when_stopped_type& when_stopped,
                           const service::stop_type& stop);
  void on_start_failed(const ResourceCategory& category, const boost::system::error_code& ec);
  void back_off(const ResourceCategory& category);
  void on_retry_timer(const ResourceCategory& category, std::uint32_t back_off,
                      const boost::system::error_code& ec);
  void on_memory_updated(const resource_ptr& resource, std::uint64_t bytes);
  void stop_oldest_resource();
  void stop_resource(const resource_ptr& resource);
  void on_resource_stopped(const boost::system::error_code& ec);

  void stop();
  void finish_if_stopped();

  const util::asio::work_guard work_;
  const util::asio::time_source& clock_;
  const PoolParameters parameters_;
  resource_starter starter_;

  std::map<ResourceCategory, CategoryState> categories_;
  std::deque<resource_ptr> running_;  // oldest first
  std::uint64_t total_memory_ = 0;
  std::uint32_t in_flight_ = 0;  // starts and stops of resources
  bool stopped_ = false;
  boost::system::error_code stop_error_;
};

}  // namespace torv::master::scheduler
