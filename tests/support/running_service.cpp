#include "tests/support/running_service.hpp"

#include <boost/system/system_error.hpp>

namespace torv::test {

running_service::running_service(const service::startable_ptr& startable) {
  startable->start([started = started, stopped = stopped, kept = std::weak_ptr(stop_)](
                       const auto& ec, const auto& when_stopped, const auto& stop) {
    if (!ec) {
      if (const auto slot = kept.lock()) *slot = stop;
      when_stopped(stopped, service::permanent_connection);
    }
    started(ec);
  });
}

void running_service::request_stop() {
  if (const auto ec = started.get()) throw boost::system::system_error(ec, "it never started");
  if (const auto stop = util::take(*stop_)) stop();
}

boost::system::error_code running_service::stop() {
  request_stop();
  return stopped.get();
}

}  // namespace torv::test
