#include "tests/support/io_threads.hpp"

#include <gmock/gmock.h>

#include "tests/support/wait.hpp"

namespace torv::test {

io_threads::io_threads(unsigned count) {
  while (threads_.size() < count) threads_.emplace_back([this] { run(); });
}

void io_threads::join() {
  work_.reset();
  // A test that has failed may have left anything waiting, such as a wait on a clock that it never
  // moved, and nothing more is learnt by waiting for it.
  if (!testing::Test::HasFailure()) {
    EXPECT_TRUE(eventually([this] { return io.stopped(); })) << "the I/O service still has work";
  }
  io.stop();
  threads_.clear();
  EXPECT_THAT(take_exceptions(0), testing::IsEmpty()) << "thrown by handlers";
}

std::vector<std::string> io_threads::take_exceptions(std::size_t count) {
  const auto enough = [&] {
    const std::lock_guard lock(mutex_);
    return exceptions_.size() >= count;
  };
  static_cast<void>(eventually(enough));  // the caller sees how many came
  const std::lock_guard lock(mutex_);
  return std::exchange(exceptions_, {});
}

void io_threads::run() {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& thrown) {
      const std::lock_guard lock(mutex_);
      exceptions_.emplace_back(thrown.what());
    }
  }
}

void settle(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

}  // namespace torv::test
