#pragma once

#include <atomic>

#include "foundation/service/startable.hpp"
#include "foundation/service/stop_notifier.hpp"

namespace torv::service {

namespace detail {

/// All of `basic_startable` that does not depend on the derived class.
class startable_life_cycle : public startable {
 public:
  ~startable_life_cycle() override;

  /// Only the first call does anything; a later one is never answered.
  void start(const on_started_type& on_started) final;

 protected:
  using startable::startable;

  /// The real start, on the caller's thread. It ends in `start_success` or `handle_start_result`.
  virtual void do_start(const on_started_type& on_started) = 0;

  void start_success(const on_started_type& on_started, const stop_type& stop);
  void handle_start_result(const on_started_type& on_started, const boost::system::error_code& ec,
                           const stop_type& stop);
  /// Reports that the component has stopped, on request or by itself. From any thread.
  void signal_stopped(const boost::system::error_code& ec);

  concurrent_stop_notifier& stop_notifier() const { return *notifier_; }

 private:
  std::atomic<bool> start_requested_{false};
  const concurrent_stop_notifier::shared_ptr notifier_ = new concurrent_stop_notifier;
};

}  // namespace detail

/// The base of a concrete startable `T`: it starts at most once, tells observers of the stop and,
/// when it has a logger, writes every step of its life to the log.
template <class T>
class basic_startable : public detail::startable_life_cycle,
                        public util::enable_intrusive_shared_from_this<T> {
 protected:
  explicit basic_startable(std::string name) : startable_life_cycle(std::move(name)) {}
  basic_startable(std::string name, const logging::logger& logger)
      : startable_life_cycle(std::move(name), logger) {}
};

}  // namespace torv::service
