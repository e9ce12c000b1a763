#pragma once

#include <atomic>
#include <cstdint>

namespace torv::service {

/// A virtual clock: the numbers 1, 2, ..., each handed out once, to any thread.
class sequence {
 public:
  std::int64_t next() { return ++last_; }

 private:
  std::atomic<std::int64_t> last_{0};
};

}  // namespace torv::service
