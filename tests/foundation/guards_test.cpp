/*
 * Two disable_control_c guards that are alive together share one saved SIGINT setting: the signal
 * stays ignored after the first has gone and stops being ignored once the second has gone too.
 */
#include "foundation/util/process/guards.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace torv::util::process {
namespace {

bool ignores_control_c() {
  struct sigaction action {};
  ::sigaction(SIGINT, nullptr, &action);
  return action.sa_handler == SIG_IGN;
}

TEST(ProcessGuard, TheLastHolderRestoresWhatTheFirstFound) {
  std::signal(SIGINT, SIG_DFL);
  std::optional<disable_control_c> first(std::in_place);
  std::optional<disable_control_c> second(std::in_place);
  first.reset();
  EXPECT_TRUE(ignores_control_c());
  second.reset();
  EXPECT_FALSE(ignores_control_c());
}

}  // namespace
}  // namespace torv::util::process
