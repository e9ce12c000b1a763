#pragma once

#include <memory>
#include <vector>

#include "platform/config/server_settings.hpp"

namespace torv::master {

class LogActivation;

/// Keeps the configured log sinks active: main.log, directly or through the rotation helper, the
/// custom handlers and standard output. The destructor waits until every helper has read the last
/// record and ended.
class ServerLogging {
 public:
  /// Throws when a file can't be opened or a helper can't be started.
  ServerLogging(const config::ServerSettings& settings, const logging::logger& logger);
  ~ServerLogging();

 private:
  void setup_file_logging(const config::ServerSettings& settings);

  std::vector<std::unique_ptr<LogActivation>> activations_;
};

}  // namespace torv::master
