#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace torv::runtime {

/// What the command line tells a worker.
struct worker_options {
  std::string endpoint;
  std::uint64_t token = 0;
  std::optional<std::filesystem::path> pid_root;
  std::optional<std::uint64_t> request_size_limit;
  bool hide_error_stack = false;
};

extern const char worker_usage[];

/// Throws `std::invalid_argument` with what is wrong.
worker_options parse_worker_options(std::span<const char* const> arguments);

}  // namespace torv::runtime
