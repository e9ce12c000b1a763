#pragma once

#include <iosfwd>

#include <boost/system/error_code.hpp>

#include "platform/cli/arguments.hpp"
#include "platform/config/server_settings.hpp"

namespace torv::master {

/// The master's command line. It either names an instance, whose configuration holds the settings,
/// or is itself the list of all settings.
class CommandLine {
 public:
  CommandLine(int argc, const char* const* argv);

  bool asks_for_help() const;
  void print_usage(std::ostream& out) const;

  /// Fills and validates `settings`, and makes an instance's root the current directory. Bad
  /// settings, and instance files that can't be read, are a code and a report on `err`; an
  /// instance that can't be found throws.
  boost::system::error_code read_settings(config::ServerSettings& settings,
                                          std::ostream& err) const;

 private:
  boost::system::error_code parse_command_line(config::ServerSettings& settings,
                                               std::ostream& err) const;

  zu::filesystem::upath program_;
  cli::ustring_args arguments_;  // after the program
};

}  // namespace torv::master
