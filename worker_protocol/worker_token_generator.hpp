#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace torv::worker_protocol {

/// Numbers worker processes from 1. Copies share the count, and any thread may draw.
class WorkerTokenGenerator {
 public:
  std::uint64_t operator()() const { return ++*last_; }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> last_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace torv::worker_protocol
