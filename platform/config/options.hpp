#pragma once

#include <iosfwd>
#include <set>
#include <vector>

#include <boost/system/error_code.hpp>

#include "platform/cli/arguments.hpp"
#include "platform/config/server_settings.hpp"

namespace torv::config {

/// The options that other code has to name.
namespace option {
inline zu::ustring control_port() { return u"--control-port"; }
inline zu::ustring log_handler() { return u"--log-handler"; }
inline zu::ustring log_root() { return u"--log-root"; }
inline zu::ustring log_rotation_size() { return u"--log-rotation-size"; }
inline zu::ustring request_size_limit() { return u"--request-size-limit"; }
inline zu::ustring start_listener() { return u"--start-listener"; }
}  // namespace option

/// Its value, 17, becomes the exit code.
boost::system::error_code invalid_settings();

/// Applies options on top of `settings`, without a look at the file system. At the first bad
/// argument it says on `err` what is wrong, and leaves `settings` as they were.
boost::system::error_code parse_settings(ServerSettings& settings,
                                         const cli::ustring_args& arguments, std::ostream& err);

/// Checks the settings against each other and against the file system. Adds a sentence for each
/// problem to `problems`, and the option that has it to `names`.
boost::system::error_code validate_settings(const ServerSettings& settings,
                                            std::vector<zu::ustring>& problems,
                                            std::set<zu::ustring>& names);

/// Prints the problems, and what the usage text says of their options.
void report_problems(const std::vector<zu::ustring>& problems, const std::set<zu::ustring>& names,
                     std::ostream& err);

void usage(const zu::ustring& program, std::ostream& out);

}  // namespace torv::config
