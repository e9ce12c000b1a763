#pragma once

#include <thread>
#include <vector>

#include "foundation/service/io_service_startable.hpp"

namespace torv::test {

/// An I/O service that several threads run. It must run out of work by the end of the test.
class io_threads {
 public:
  explicit io_threads(unsigned count = 4);
  ~io_threads() { join(); }

  /// Waits until nothing is left to do, and fails the test if something stays pending.
  void join();

  boost::asio::io_context io;
  service::io_service_context context{io, {}, "test"};

 private:
  util::asio::work_guard work_{io.get_executor()};
  std::vector<std::jthread> threads_;
};

/// Runs what is ready on an I/O service that has no threads, until nothing is.
void settle(boost::asio::io_context& io);

}  // namespace torv::test
