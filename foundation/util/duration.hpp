#pragma once

#include <chrono>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace torv::util {

/// A span of time as the settings and the log know it; it may be infinite.
using duration = boost::posix_time::time_duration;

/// As the log shows it: "01:02:03", with a fraction only when there is one.
std::string to_string(const duration& span);

/// Saturates where the span is infinite or too long.
std::chrono::steady_clock::duration to_chrono(const duration& span);
duration from_chrono(std::chrono::steady_clock::duration span);

}  // namespace torv::util
