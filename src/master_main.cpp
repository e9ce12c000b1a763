#include "src/master_main.hpp"

#include <csignal>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/make_shared.hpp>

#include "foundation/i18n/i18n.hpp"
#include "foundation/util/process/guards.hpp"
#include "foundation/zu/diag.hpp"
#include "platform/config/published_files.hpp"
#include "platform/instance/instance.hpp"
#include "src/command_line.hpp"
#include "src/common/error_code.hpp"
#include "src/server.hpp"
#include "src/server_logging.hpp"
#include "src/start_report.hpp"
#include "src/tls_setup.hpp"
#include "worker_protocol/connect_back_acceptor.hpp"

namespace torv::master {
namespace {

/// Lets whatever supervises the server be tested against one that crashes.
void crash_if_asked() {
  if (!std::getenv("ZEB_MASTER_ALWAYS_CRASH_ON_STARTUP")) return;
  std::signal(SIGSEGV, SIG_DFL);
  std::raise(SIGSEGV);
}

/// Gives a developer the time to attach a debugger.
void wait_while_paused() {
  while (std::filesystem::exists("./pause_token")) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

/// A standard descriptor that is closed would go to the next file opened, the pid file for one, and
/// what we print would go into that file.
void fill_standard_descriptors() {
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(stream, F_GETFD) >= 0) continue;
    if (::open("/dev/null", O_RDWR) < 0) zu::diag::throw_errno("cannot open '/dev/null'");
  }
}

boost::uuids::uuid read_instance_uuid(std::ostream& err) {
  boost::uuids::uuid uuid{};
  try {
    instance::get_instance_uuid(zu::filesystem::get_current_path(), uuid, err, false);
  } catch (const std::exception&) {
    // The server runs just as well without one.
  }
  return uuid;
}

/// An environment with the mutexes that it lends out.
class ProcessEnvironment : public ServerEnvironment {
 public:
  ProcessEnvironment(std::istream& input, std::ostream& output, std::ostream& errors) {
    in(&input);
    out(&output);
    err(&errors);
    in_mutex(&in_mutex_);
    out_mutex(&out_mutex_);
    err_mutex(&err_mutex_);
    logger(boost::make_shared<logging::logger>());
    profile_state(make_profile_state());
    virtual_clock(boost::make_shared<service::sequence>());
    instance_uuid(read_instance_uuid(errors));
  }

 private:
  boost::mutex in_mutex_;
  boost::mutex out_mutex_;
  boost::mutex err_mutex_;
};

/// What a running master holds of the process: its signals, the pid file and the log.
class MasterProcess {
 public:
  MasterProcess(const config::ServerSettings& settings, const logging::logger& logger)
      : logger_(logger) {
    fill_standard_descriptors();
    std::signal(SIGCHLD, SIG_DFL);  // a parent that ignores it would cost us every exit status
    if (settings.halt_on_segv()) halt_on_segv_.emplace();
    if (settings.detach_console()) util::process::detach_console();
    if (settings.disable_control_c()) disable_control_c_.emplace();
    // Before the log: a second master must not start helpers on the files of the first.
    if (settings.pid_root()) {
      pid_file_.emplace(settings, ::getpid());
      // Holding the pid file, this is the one master of the instance, and whatever its workers'
      // sockets have left noted there is an earlier master's.
      worker_protocol::ConnectBackAcceptor::remove_folders_left(*settings.pid_root());
    }
    logging_.emplace(settings, logger);

    TORV_LOG(logger_, milestone) << "Starting master (pid = " << ::getpid() << ')';
    TORV_LOG(logger_, milestone) << "Global locale: " << i18n::global_locale();
    TORV_LOG(logger_, milestone) << "Global encoding: " << i18n::global_encoding();
    TORV_LOG(logger_, milestone) << "terminal encoding: " << i18n::terminal_encoding();
  }

  /// Runs on an I/O thread before anybody else hears of the stop, so that an operator who is told
  /// of it finds the pid file gone and the log complete.
  void master_stopped(const boost::system::error_code& ec) {
    pid_file_.reset();
    if (ec) {
      TORV_LOG(logger_, failure) << "Master exited with error" << logging::code_and_message{ec};
    } else {
      TORV_LOG(logger_, progress) << "Master exited cleanly";
    }
    TORV_LOG(logger_, milestone) << "Master stopped";
    logging_.reset();
  }

 private:
  const logging::logger logger_;
  std::optional<util::process::halt_on_segv> halt_on_segv_;
  std::optional<util::process::disable_control_c> disable_control_c_;
  std::optional<config::scoped_master_pid_file> pid_file_;
  std::optional<ServerLogging> logging_;
};

boost::system::error_code serve(const config::ServerSettings& settings,
                                ServerEnvironment& environment) {
  MasterProcess process(settings, *environment.logger());
  try {
    set_up_tls(settings, environment);
    Server server(settings, environment);
    return server.run([&process](const auto& ec) { process.master_stopped(ec); });
  } catch (const std::exception& error) {
    TORV_LOG(*environment.logger(), failure) << "Startup failed: " << error.what();
    throw;
  }
}

int exit_code_of(const boost::system::error_code& ec) {
  const bool passes = !ec || ec.category() == error_code::get_category();
  return passes ? ec.value() : error_code::internal_error().value();
}

boost::system::error_code code_of_current_exception() {
  try {
    throw;
  } catch (const boost::system::system_error& error) {
    return is_address_in_use(error) ? error_code::address_in_use() : error_code::internal_error();
  } catch (...) {
    return error_code::internal_error();
  }
}

}  // namespace

int main(std::istream& in, std::ostream& out, std::ostream& err, int argc, const char** argv) {
  crash_if_asked();
  wait_while_paused();

  config::ServerSettings settings;
  ProcessEnvironment environment(in, out, err);
  try {
    const CommandLine command_line(argc, argv);
    if (command_line.asks_for_help()) {
      command_line.print_usage(out);
      return 0;
    }
    if (const auto ec = command_line.read_settings(settings, err)) return ec.value();
    return exit_code_of(serve(settings, environment));
  } catch (...) {
    const auto ec = code_of_current_exception();
    report_startup_error(environment, boost::current_exception_diagnostic_information());
    notify_start_listener(settings, environment, ec);
    return ec.value();
  }
}

}  // namespace torv::master
