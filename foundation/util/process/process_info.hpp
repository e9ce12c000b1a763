#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

#include <sys/types.h>

namespace torv::util::process {

/// The process has gone, or /proc does not describe it.
class proc_info_read_error : public std::runtime_error {
 public:
  explicit proc_info_read_error(pid_t id);
};

/// Seconds of user and system time, with those of the children it has waited for.
double get_cpu_time(pid_t id);

/// Resident bytes.
std::size_t working_set_size(pid_t id);

/// `root` and then all of its descendants, depth first.
std::vector<pid_t> process_tree(pid_t root);

}  // namespace torv::util::process
