#pragma once

#include <atomic>

#include "src/request_broker/request_broker.hpp"
#include "tests/support/wait.hpp"

namespace torv::master {

/// A broker whose workers do what the function's name says, and hop between threads as they go:
///
///     echo         answers with the body
///     queued       the same, once the test has started it through `queued`
///     error-N      answers with the worker's error N
///     at-once      answers with an error before it has seen the body
///     dies         fails in the middle of the body
///     half-result  fails in the middle of the result
///     unavailable  gets no worker
///
/// A component other than "app" is not found, except that "broken" throws something else.
class scripted_broker final : public request_broker::RequestBroker {
 public:
  static constexpr std::size_t size_limit = 1 << 20;

  explicit scripted_broker(boost::asio::io_context& io) : io(io) {}

  boost::optional<std::size_t> get_request_size_limit() const override { return size_limit; }

  boost::asio::io_context& io;
  /// The requests and responses that exist, each of which would hold a worker.
  std::atomic<int> leases{0};
  std::atomic<int> aborts{0};
  /// Receives the function that starts the queued call.
  test::outcome<std::function<void()>> queued;

 private:
  void start_request_impl(component_manager::ComponentLookup& component,
                          const std::string& function,
                          const request_broker::WorkRequestIdentifier& id, std::size_t request_size,
                          const request_broker::request_handler_type& handler) override;
};

}  // namespace torv::master
