/*
 * Writes one log line with wall and CPU time, both in microseconds, for comparing two marks.
 */
#include "foundation/util/ticks.hpp"

#include <chrono>
#include <ctime>

#include "foundation/logging/logger.hpp"

namespace torv::util {

void dump_ticks(const std::string& label) {
  using std::chrono::microseconds;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Lets the raw clock() count be printed as microseconds unconverted.
  static_assert(CLOCKS_PER_SEC == microseconds::period::den);
  TORV_LOG(logging::logger(), milestone)
      << "Ticks '" << label << "': steady " << duration_cast<microseconds>(now).count()
      << " us, CPU " << std::clock() << " us";
}

}  // namespace torv::util
