/*
 * Formats spans and converts them by way of whole microseconds, which drops any finer part: 1999
 * ns become 1 microsecond.
 */
#include "foundation/util/duration.hpp"

#include <boost/date_time/posix_time/time_formatters.hpp>

namespace torv::util {

using clock_duration = std::chrono::steady_clock::duration;

std::string to_string(const duration& span) { return boost::posix_time::to_simple_string(span); }

clock_duration to_chrono(const duration& span) {
  // Both limits come before the conversion, since an infinite span has no real count and a very
  // long one could overflow the clock's ticks.
  if (span >= from_chrono(clock_duration::max())) return clock_duration::max();
  if (span <= from_chrono(clock_duration::min())) return clock_duration::min();
  return std::chrono::microseconds(span.total_microseconds());
}

duration from_chrono(clock_duration span) {
  return boost::posix_time::microseconds(
      std::chrono::duration_cast<std::chrono::microseconds>(span).count());
}

}  // namespace torv::util
