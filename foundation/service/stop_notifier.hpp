#pragma once

#include <memory>

#include "foundation/service/startable.hpp"

namespace torv::service {

/// Tells every observer of a component, once, that it has stopped. Any thread may call it, and
/// observers run outside its lock.
class concurrent_stop_notifier : public util::intrusive_count<concurrent_stop_notifier> {
 public:
  concurrent_stop_notifier();
  ~concurrent_stop_notifier();

  void add_stop_handler(const on_stopped_type& on_stopped, const on_connected_type& on_connected);

  /// `add_stop_handler` as a function that keeps the notifier alive, but not its component.
  when_stopped_type when_stopped();

  /// Only the first call counts.
  void signal_stopped(const boost::system::error_code& ec);

 private:
  struct signal;
  std::unique_ptr<signal> signal_;
};

}  // namespace torv::service
