#pragma once

#include "platform/config/server_settings.hpp"
#include "src/common/server_environment.hpp"

namespace torv::master {

/// Gives the environment its TLS context, when HTTPS is configured. Throws an error that names the
/// certificate, key or list that is of no use.
void set_up_tls(const config::ServerSettings& settings, ServerEnvironment& environment);

}  // namespace torv::master
