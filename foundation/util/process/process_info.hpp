#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <vector>

#include <sys/types.h>

namespace torv::util::process {

/// /proc describes a process in a way that can't be read.
class proc_info_read_error : public std::runtime_error {
 public:
  explicit proc_info_read_error(pid_t id);
};

// A process may end and be reaped at any moment, so the readers below say so with an empty value,
// which is no error: once /proc has no entry for it, it has gone.

/// Seconds of user and system time, with those of the children it has waited for.
std::optional<double> get_cpu_time(pid_t id);

/// Resident bytes.
std::optional<std::size_t> working_set_size(pid_t id);

/// `root` and then all of its descendants, depth first.
std::vector<pid_t> process_tree(pid_t root);

}  // namespace torv::util::process
