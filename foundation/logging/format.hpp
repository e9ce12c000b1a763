#pragma once

#include <chrono>
#include <string>

#include "foundation/logging/logger.hpp"

namespace torv::logging {

enum class log_format_type : int { text = 0, json = 1 };

/// A finished record.
struct entry {
  std::chrono::system_clock::time_point time;
  severity_level severity;
  std::string message;
  attribute_list attributes;
};

/// Exactly one line, its line feed included, whatever the message and the attributes hold.
std::string format(const entry& entry, log_format_type type);

}  // namespace torv::logging
