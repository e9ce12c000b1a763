#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <sys/types.h>

#include <boost/optional.hpp>

#include "foundation/zu/iopipe.hpp"
#include "foundation/zu/upath.hpp"

namespace zu::process {

// Where a child's standard streams lead. The launch takes the child's end out of a pipe.
struct inherit_from_parent {};
struct discard {};
struct merge_with_stdout {};
struct pipe_from {
  iopipe* pipe;
};
struct pipe_to {
  iopipe* pipe;
};
struct read_from_file {
  filesystem::upath path;
};
struct overwrite_file {
  filesystem::upath path;
};
struct append_to_file {
  filesystem::upath path;
};

using stdin_redirect = std::variant<inherit_from_parent, pipe_from, read_from_file, discard>;
using stdout_redirect =
    std::variant<inherit_from_parent, pipe_to, overwrite_file, append_to_file, discard>;
using stderr_redirect = std::variant<inherit_from_parent, pipe_to, overwrite_file, append_to_file,
                                     discard, merge_with_stdout>;

/// A program and its arguments. No shell is involved and the search path is not consulted.
struct command {
  filesystem::upath program;
  std::vector<std::string> arguments;
};

/// How a child is launched.
struct context {
  stdin_redirect std_in;
  stdout_redirect std_out;
  stderr_redirect std_err;
  /// In a session of its own, which it leads, and so in a process group of its own too: out of
  /// reach of the terminal, and of any process of another session, which can't join that group.
  /// A kill then ends the child and the children that it left in its group, and no stranger.
  bool detached_process = false;
  /// `NAME=value` entries that add to our environment or override it.
  std::vector<std::string> environment;
  /// Ours when empty.
  filesystem::upath working_directory;
};

/// A child process. It inherits its three standard descriptors and no other, and starts with
/// default signal handling. One that nobody has waited for is killed with this object.
///
/// Any thread may call it, also while another one waits. Once the child has been reaped its id,
/// which the system may hand out again, is not used any more.
class process {
 public:
  /// Added to the signal's number in the exit status of a child that a signal ended.
  static constexpr unsigned killed_by_signal = 128;

  /// Throws `boost::system::system_error` when the program can't be executed.
  explicit process(const command& command, const context& context = {});
  process(const process&) = delete;
  process& operator=(const process&) = delete;
  ~process();

  pid_t id() const { return id_; }

  /// Blocks until the child has ended, and leaves it unreaped, so that `kill` still reaches what is
  /// left of a detached child's group.
  void wait_for_exit();
  /// Blocks until the child has ended, and reaps it.
  unsigned exit_status();
  bool has_exited();
  /// Whether the child has been reaped, after which its id may name another process.
  bool is_reaped();

  /// Ends the child at once, and a detached child's whole group.
  void kill();
  void send_signal(int signal);

  /// The resident memory in bytes. Throws once the child has been reaped.
  std::size_t working_set_size();

 private:
  void signal_unless_reaped(pid_t target, int signal);

  pid_t id_ = 0;
  const bool detached_;
  std::mutex mutex_;
  boost::optional<unsigned> status_;
};

/// The resident memory of any process, in bytes. Throws when there is no such process.
std::size_t working_set_size(pid_t id);

/// The first executable file of that name in the folders of PATH.
boost::optional<filesystem::upath> search_path(const std::string& name);

}  // namespace zu::process
