/*
 * Sets up the log sinks that the settings ask for and takes them down again without losing
 * records. A plain sink writes to a stream, while a piped one starts a helper process and logs
 * into its standard input. The constructor opens the file sinks before standard output and gives
 * its warnings once there is a sink for them. On teardown a piped sink is detached, then its pipe
 * is closed, and then its helper is waited for.
 */
#include "src/server_logging.hpp"

#include <algorithm>
#include <iostream>
#include <optional>

#include <boost/core/null_deleter.hpp>
#include <boost/make_shared.hpp>
#include <boost/throw_exception.hpp>

#include "foundation/logging/core.hpp"
#include "foundation/util/filesystem.hpp"
#include "foundation/zu/diag.hpp"
#include "foundation/zu/process.hpp"
#include "platform/config/options.hpp"
#include "platform/config/published_files.hpp"

namespace torv::master {

/// One sink, active for as long as this object lives.
class LogActivation {
 public:
  LogActivation(const boost::shared_ptr<std::ostream>& stream, logging::log_format_type format)
      : activation_(std::in_place, stream, format) {}
  virtual ~LogActivation() = default;

 protected:
  // Lets a derived class detach the sink in its own destructor. The base destructor would be too
  // late, since it runs after the derived members are gone.
  void deactivate() { activation_.reset(); }

 private:
  std::optional<logging::scoped_stream_activation> activation_;
};

namespace {

using logging::log_format_type;
using zu::filesystem::upath;
using pipe_ptr = boost::shared_ptr<zu::process::iopipe>;

constexpr std::uint64_t min_rotation_size = 1 << 20;

/// A helper process that reads the log. Its own output goes to NAME.out and NAME.err in the log
/// root, and its id to NAME.pid in the pid root.
class PipedLogActivation final : public LogActivation {
 public:
  // The base class needs the pipe before any member exists, and the helper needs the same one, so
  // it is made as a default argument. That is evaluated anew for each call, so no two activations
  // share a pipe unless a caller passes one.
  PipedLogActivation(const config::ServerSettings& settings, const std::string& name,
                     const zu::process::command& command, log_format_type format,
                     const pipe_ptr& pipe = boost::make_shared<zu::process::iopipe>())
      : LogActivation(pipe, format),
        pipe_(pipe),
        helper_(command,
                {.std_in = zu::process::pipe_from{pipe.get()},
                 .std_out = zu::process::append_to_file{*settings.log_root() / (name + ".out")},
                 .std_err = zu::process::append_to_file{*settings.log_root() / (name + ".err")},
                 .detached_process = true}) {
    if (const auto& root = settings.pid_root()) {
      // The id exists only once the helper runs, so this can't be done in the initializer list.
      pid_file_.emplace(*root / (name + ".pid"), helper_.id());
    }
  }

  ~PipedLogActivation() override {
    deactivate();  // first, since other threads may still be logging
    // The helper sees the end of its input only when the pipe is closed. Waiting for it before
    // that could block for good.
    pipe_->close();
    // Called for the wait alone; the status is ignored. An exception that left this destructor
    // would end the process.
    try {
      helper_.exit_status();
    } catch (const std::exception&) {
      // There is nothing left to wait for.
    }
  }

 private:
  const pipe_ptr pipe_;
  zu::process::process helper_;
  std::optional<config::scoped_pid_file> pid_file_;
};

// Appends, so the records of earlier runs are kept.
boost::shared_ptr<std::ostream> open_for_appending(const upath& path) {
  const auto file = boost::make_shared<zu::filesystem::basic_ofstream<char>>(path, std::ios::app);
  if (!*file) zu::diag::throw_errno("cannot open '" + path.native() + "'");
  return file;
}

// Looks on the search path first, then beside the running executable. The link in /proc gives that
// place whatever the working directory is.
upath find_rotation_helper() {
  if (const auto on_path = zu::process::search_path("zeb_rotatelogs")) return *on_path;
  const auto beside =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zeb_rotatelogs";
  if (exists(beside)) return beside;
  BOOST_THROW_EXCEPTION(std::runtime_error("could not find 'zeb_rotatelogs'"));
}

// The size argument is 0 when no size is set, and otherwise at least the minimum: 4096 becomes
// 1048576, and so does an explicit 0. Without an archive root the log root takes its place.
zu::process::command rotation_command(const config::ServerSettings& settings, const upath& log) {
  const auto& size = settings.log_rotation_size();
  return {find_rotation_helper(),
          {log.native(), settings.log_archive_root().value_or(*settings.log_root()).native(),
           std::to_string(size ? std::max(*size, min_rotation_size) : 0),
           std::to_string(settings.log_archive_max_size().value_or(0))}};
}

// A shell runs the line, so it may hold arguments, quotes and pipes.
zu::process::command system_command(const std::string& line) {
  return {std::filesystem::path("/bin/sh"), {"-c", line}};
}

}  // namespace

ServerLogging::ServerLogging(const config::ServerSettings& settings,
                             const logging::logger& logger) {
  const auto core = logging::config::instance();
  core->set_filter_severity_level(logging::severity_level{settings.log_severity().value_or(2)});
  // Without this, records could linger in a stream's buffer and reach a helper late.
  core->auto_flush(true);

  if (settings.log_root()) setup_file_logging(settings);
  if (settings.log_stdout()) {
    // The deleter does nothing, because `std::cout` is not ours to destroy.
    activations_.push_back(std::make_unique<LogActivation>(
        boost::shared_ptr<std::ostream>(&std::cout, boost::null_deleter()), log_format_type::text));
  }

  // Only now is there a sink to take the warnings.
  const auto& size = settings.log_rotation_size();
  if (settings.log_root() && size && *size < min_rotation_size) {
    TORV_LOG(logger, warning) << zu::to_bytes(config::option::log_rotation_size())
                              << " too low; increasing to " << min_rotation_size;
  }
  // A handler's output goes to files in the log folder, so without one no handler is started.
  if (!settings.log_root() && !settings.log_handler().empty()) {
    TORV_LOG(logger, warning) << zu::to_bytes(config::option::log_handler())
                              << " ignored: it needs " << zu::to_bytes(config::option::log_root());
  }
}

// Defined here because `LogActivation` is incomplete in the header, and the vector needs the whole
// type to delete its elements.
ServerLogging::~ServerLogging() = default;

void ServerLogging::setup_file_logging(const config::ServerSettings& settings) {
  std::filesystem::create_directories(*settings.log_root());
  if (const auto& archive = settings.log_archive_root()) {
    std::filesystem::create_directories(*archive);
  }

  // Opened for the helper too, which could report a failure only when the start is over.
  const upath main_log = util::filesystem::canonicalize(*settings.log_root()) / "main.log";
  const auto file = open_for_appending(main_log);
  // An archive root alone also selects the helper, which then gets a size of 0.
  if (settings.log_rotation_size() || settings.log_archive_root()) {
    activations_.push_back(std::make_unique<PipedLogActivation>(
        settings, "logger", rotation_command(settings, main_log), log_format_type::text));
  } else {
    activations_.push_back(std::make_unique<LogActivation>(file, log_format_type::text));
  }

  // Numbers start at 1 and keep the handlers' files apart: the first one writes
  // custom_logger_1.out and custom_logger_1.err.
  int number = 0;
  for (const config::LogHandlerInfo& handler : settings.log_handler()) {
    activations_.push_back(
        std::make_unique<PipedLogActivation>(settings, "custom_logger_" + std::to_string(++number),
                                             system_command(handler.command()), handler.format()));
  }
}

}  // namespace torv::master
