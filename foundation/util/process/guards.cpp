#include "foundation/util/process/guards.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "foundation/zu/diag.hpp"
#include "foundation/zu/file_descriptor.hpp"

namespace torv::util::process {
namespace {

struct sigaction replace_action(int signal, void (*handler)(int), int flags = 0) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  struct sigaction previous {};
  if (::sigaction(signal, &action, &previous) != 0) zu::diag::throw_errno("sigaction");
  return previous;
}

void halt(int signal) {
  constexpr std::string_view notice = "Segmentation fault; halted for a debugger\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, notice.data(), notice.size());
  ::raise(SIGSTOP);
  ::raise(signal);  // its default action is back in place
}

/// For the leader of a process group, which can't start a session of its own.
void drop_controlling_terminal() {
  const zu::file_descriptor terminal(::open("/dev/tty", O_RDWR | O_CLOEXEC));
  if (!terminal) return;
  // A session leader that lets go of its terminal is sent a hang-up.
  const auto hang_up = replace_action(SIGHUP, SIG_IGN);
  ::ioctl(terminal.get(), TIOCNOTTY);
  ::sigaction(SIGHUP, &hang_up, nullptr);
}

}  // namespace

struct sigaction detail::halt_on_segv_factory::create() {
  return replace_action(SIGSEGV, halt, static_cast<int>(SA_RESETHAND));
}

void detail::halt_on_segv_factory::destroy(const struct sigaction& state) noexcept {
  ::sigaction(SIGSEGV, &state, nullptr);
}

struct sigaction detail::disable_control_c_factory::create() {
  return replace_action(SIGINT, SIG_IGN);
}

void detail::disable_control_c_factory::destroy(const struct sigaction& state) noexcept {
  ::sigaction(SIGINT, &state, nullptr);
}

void detach_console() {
  if (::setsid() < 0) drop_controlling_terminal();
  const auto null = zu::file_descriptor::open(std::filesystem::path("/dev/null"), O_RDWR);
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::isatty(stream)) ::dup2(null.get(), stream);
  }
}

}  // namespace torv::util::process
