#pragma once

#include <string>

namespace torv::util {

/// Logs the steady clock and the process's CPU time under `label`, so that an operator can time
/// what happens between two marks.
void dump_ticks(const std::string& label);

}  // namespace torv::util
