#include "foundation/service/stop_notifier.hpp"

#include "foundation/util/signals/latching_signal.hpp"

namespace torv::service {

struct concurrent_stop_notifier::signal
    : util::signals::concurrent_latching_signal<void(const boost::system::error_code&)> {};

concurrent_stop_notifier::concurrent_stop_notifier() : signal_(std::make_unique<signal>()) {}
concurrent_stop_notifier::~concurrent_stop_notifier() = default;

void concurrent_stop_notifier::add_stop_handler(const on_stopped_type& on_stopped,
                                                const on_connected_type& on_connected) {
  const auto connection = signal_->connect(on_stopped);
  on_connected([connection] {
    if (connection) connection->disconnect();
  });
}

when_stopped_type concurrent_stop_notifier::when_stopped() {
  return [self = shared_ptr(this)](const auto& on_stopped, const auto& on_connected) {
    self->add_stop_handler(on_stopped, on_connected);
  };
}

void concurrent_stop_notifier::signal_stopped(const boost::system::error_code& ec) {
  (*signal_)(ec);
}

}  // namespace torv::service
