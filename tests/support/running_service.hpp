#pragma once

#include <memory>

#include "foundation/service/startable.hpp"
#include "tests/support/wait.hpp"

namespace torv::test {

/// Starts a startable and follows it, as its owner in the graph would.
class running_service {
 public:
  explicit running_service(const service::startable_ptr& startable);

  /// Waits for the start to succeed and asks for the stop.
  void request_stop();
  /// `request_stop`, and waits for the stop's code.
  boost::system::error_code stop();

  outcome<boost::system::error_code> started;
  outcome<boost::system::error_code> stopped;

 private:
  std::shared_ptr<service::stop_type> stop_ = std::make_shared<service::stop_type>();
};

}  // namespace torv::test
