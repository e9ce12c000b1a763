#pragma once

#include <boost/system/system_error.hpp>

#include "platform/config/server_settings.hpp"
#include "src/common/server_environment.hpp"

// How the world hears of the outcome of the start.

namespace torv::master {

/// Prints the banner, and either where connections are accepted or why the start has failed. Then
/// notifies the start listener.
void report_start(const config::ServerSettings& settings, const ServerEnvironment& environment,
                  const boost::system::error_code& ec);

/// Writes to standard error, since there may be no log.
void report_startup_error(const ServerEnvironment& environment, const std::string& reason);

/// Sends "VALUE MESSAGE" to the start listener, if there is one. It may block for four minutes, and
/// a failure is only logged.
void notify_start_listener(const config::ServerSettings& settings,
                           const ServerEnvironment& environment,
                           const boost::system::error_code& ec);

bool is_address_in_use(const boost::system::system_error& error);

}  // namespace torv::master
