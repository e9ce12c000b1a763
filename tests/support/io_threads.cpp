#include "tests/support/io_threads.hpp"

#include <gtest/gtest.h>

#include "tests/support/wait.hpp"

namespace torv::test {

io_threads::io_threads(unsigned count) {
  while (threads_.size() < count) threads_.emplace_back([this] { io.run(); });
}

void io_threads::join() {
  work_.reset();
  EXPECT_TRUE(eventually([this] { return io.stopped(); })) << "the I/O service still has work";
  io.stop();
  threads_.clear();
}

void settle(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

}  // namespace torv::test
