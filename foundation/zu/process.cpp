#include "foundation/zu/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>

#include "foundation/zu/diag.hpp"

namespace zu::process {
namespace {

void check(int error, const std::string& what) {
  if (error != 0) throw boost::system::system_error(error, boost::system::system_category(), what);
}

// The descriptor that a redirection hands to the child; none where it needs none.
file_descriptor open_for_child(inherit_from_parent) { return {}; }
file_descriptor open_for_child(merge_with_stdout) { return {}; }
file_descriptor open_for_child(pipe_from from) { return from.pipe->take_read_end(); }
file_descriptor open_for_child(pipe_to to) { return to.pipe->take_write_end(); }
file_descriptor open_for_child(discard) {
  return file_descriptor::open(std::filesystem::path("/dev/null"), O_RDWR);
}
file_descriptor open_for_child(const read_from_file& file) {
  return file_descriptor::open(file.path, O_RDONLY);
}
file_descriptor open_for_child(const overwrite_file& file) {
  return file_descriptor::open(file.path, O_WRONLY | O_CREAT | O_TRUNC);
}
file_descriptor open_for_child(const append_to_file& file) {
  return file_descriptor::open(file.path, O_WRONLY | O_CREAT | O_APPEND);
}

/// The descriptors and the directory that the child starts with.
class spawn_actions {
 public:
  spawn_actions() { check(posix_spawn_file_actions_init(&actions_), "posix_spawn"); }
  spawn_actions(const spawn_actions&) = delete;
  ~spawn_actions() { posix_spawn_file_actions_destroy(&actions_); }

  const posix_spawn_file_actions_t* prepare(const context& context) {
    redirect(STDIN_FILENO, context.std_in);
    redirect(STDOUT_FILENO, context.std_out);
    redirect(STDERR_FILENO, context.std_err);
    if (std::holds_alternative<merge_with_stdout>(context.std_err)) {
      duplicate(STDOUT_FILENO, STDERR_FILENO);
    }
    // Asio's sockets, among others, are not close-on-exec.
    check(posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1), "posix_spawn");
    if (!context.working_directory.empty()) {
      check(posix_spawn_file_actions_addchdir_np(&actions_, context.working_directory.c_str()),
            "posix_spawn");
    }
    return &actions_;
  }

 private:
  void redirect(int target, const auto& redirection) {
    opened_[target] = std::visit([](const auto& r) { return open_for_child(r); }, redirection);
    if (opened_[target]) duplicate(opened_[target].get(), target);
  }

  void duplicate(int from, int to) {
    check(posix_spawn_file_actions_adddup2(&actions_, from, to), "posix_spawn");
  }

  posix_spawn_file_actions_t actions_;
  file_descriptor opened_[3];
};

/// The signal handling and the session that the child starts with.
class spawn_attributes {
 public:
  explicit spawn_attributes(bool detached) {
    check(posix_spawnattr_init(&attributes_), "posix_spawn");
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes_, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes_, &signals);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                               (detached ? POSIX_SPAWN_SETSID : 0));
  }
  spawn_attributes(const spawn_attributes&) = delete;
  ~spawn_attributes() { posix_spawnattr_destroy(&attributes_); }

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

std::vector<char*> argument_vector(const command& command) {
  std::vector<char*> argv{const_cast<char*>(command.program.c_str())};
  for (const auto& argument : command.arguments) argv.push_back(const_cast<char*>(argument.data()));
  argv.push_back(nullptr);
  return argv;
}

std::vector<char*> environment_vector(const std::vector<std::string>& overrides) {
  std::vector<char*> envp;
  for (const auto& entry : overrides) envp.push_back(const_cast<char*>(entry.data()));
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text = *entry;
    const auto is_override = [name = text.substr(0, text.find('=') + 1)](const std::string& other) {
      return other.starts_with(name);
    };
    if (std::none_of(overrides.begin(), overrides.end(), is_override)) envp.push_back(*entry);
  }
  envp.push_back(nullptr);
  return envp;
}

siginfo_t wait_for(pid_t id, int options) {
  siginfo_t info{};
  if (TEMP_FAILURE_RETRY(::waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | options)) != 0) {
    diag::throw_errno("waitid");
  }
  return info;
}

}  // namespace

process::process(const command& command, const context& context)
    : detached_(context.detached_process) {
  spawn_actions actions;
  const spawn_attributes attributes(detached_);
  check(::posix_spawn(&id_, command.program.c_str(), actions.prepare(context), attributes.get(),
                      argument_vector(command).data(),
                      environment_vector(context.environment).data()),
        "cannot execute '" + command.program.native() + "'");
}

process::~process() {
  try {
    kill();
    exit_status();
  } catch (const boost::system::system_error&) {
    // Then it is no child of ours any more.
  }
}

void process::wait_for_exit() {
  {
    const std::lock_guard lock(mutex_);
    if (status_) return;
  }
  // Without the lock, so that others may signal it meanwhile, and without reaping, so that the id
  // stays ours for `kill`.
  siginfo_t ignored;
  TEMP_FAILURE_RETRY(::waitid(P_PID, static_cast<id_t>(id_), &ignored, WEXITED | WNOWAIT));
}

unsigned process::exit_status() {
  wait_for_exit();
  const std::lock_guard lock(mutex_);
  if (!status_) {
    const siginfo_t info = wait_for(id_, 0);
    const auto value = static_cast<unsigned>(info.si_status);
    status_ = info.si_code == CLD_EXITED ? value : killed_by_signal + value;
  }
  return *status_;
}

bool process::has_exited() {
  const std::lock_guard lock(mutex_);
  return status_ || wait_for(id_, WNOHANG | WNOWAIT).si_pid != 0;
}

bool process::is_reaped() {
  const std::lock_guard lock(mutex_);
  return status_.has_value();
}

void process::kill() {
  if (detached_) signal_unless_reaped(-id_, SIGKILL);
  signal_unless_reaped(id_, SIGKILL);  // it may have left its group
}

void process::send_signal(int signal) { signal_unless_reaped(id_, signal); }

void process::signal_unless_reaped(pid_t target, int signal) {
  const std::lock_guard lock(mutex_);
  if (!status_ && ::kill(target, signal) != 0 && errno != ESRCH) diag::throw_errno("kill");
}

std::size_t process::working_set_size() {
  const std::lock_guard lock(mutex_);
  if (status_) check(ESRCH, "working set size");
  return zu::process::working_set_size(id_);
}

std::size_t working_set_size(pid_t id) {
  const std::string path = "/proc/" + std::to_string(id) + "/statm";
  std::ifstream statm(path);
  std::size_t total_pages = 0;
  std::size_t resident_pages = 0;
  if (!(statm >> total_pages >> resident_pages)) check(ESRCH, path);
  return resident_pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

boost::optional<filesystem::upath> search_path(const std::string& name) {
  std::istringstream folders(to_bytes(i18n::getenv("PATH")));
  for (std::string folder; std::getline(folders, folder, ':');) {
    const auto candidate = std::filesystem::path(folder) / name;
    std::error_code ignored;
    if (is_regular_file(candidate, ignored) && ::access(candidate.c_str(), X_OK) == 0) {
      return filesystem::upath(candidate);
    }
  }
  return boost::none;
}

}  // namespace zu::process
