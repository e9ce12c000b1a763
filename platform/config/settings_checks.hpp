#pragma once

#include <string>

#include "platform/config/server_settings.hpp"

/// What an option demands of the other settings and of the file system. Each check gives the
/// sentence that follows the option's name in the report, or nothing. None changes a file.
namespace torv::config::checks {

using problem = boost::optional<std::string>;

problem certificate(const ServerSettings& settings);
problem private_key(const ServerSettings& settings);
problem authorities(const ServerSettings& settings);
problem revocation_lists(const ServerSettings& settings);
problem peer_verification(const ServerSettings& settings);
problem allowed_clients(const ServerSettings& settings);
problem runtime_roots(const ServerSettings& settings);
problem extraction_root(const ServerSettings& settings);
problem memory_target(const ServerSettings& settings);
problem queue_time_target(const ServerSettings& settings);
problem control_port(const ServerSettings& settings);

}  // namespace torv::config::checks
