#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/service/io_service_startable.hpp"

namespace torv::test {

/// An I/O service that several threads run. It must run out of work by the end of a test that
/// has not failed.
///
/// As on the server's threads, a handler that throws ends nothing but itself. What it threw is kept
/// for the test to take, and a test that leaves any fails.
class io_threads {
 public:
  explicit io_threads(unsigned count = 4);
  ~io_threads() { join(); }

  /// Waits until nothing is left to do, and fails the test if something stays pending.
  void join();

  /// Waits until the handlers have thrown `count` exceptions, or `patience` runs out, and takes the
  /// messages of all thrown so far, oldest first.
  std::vector<std::string> take_exceptions(std::size_t count);

  boost::asio::io_context io;
  service::io_service_context context{io, {}, "test"};

 private:
  void run();

  util::asio::work_guard work_{io.get_executor()};
  std::mutex mutex_;
  std::vector<std::string> exceptions_;
  std::vector<std::jthread> threads_;
};

/// Runs what is ready on an I/O service that has no threads, until nothing is.
void settle(boost::asio::io_context& io);

}  // namespace torv::test
