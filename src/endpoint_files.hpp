#pragma once

#include <list>
#include <map>
#include <optional>

#include "foundation/service/basic_startable.hpp"
#include "platform/config/published_files.hpp"
#include "src/common/server_environment.hpp"

namespace torv::master {

/// Where the configured listeners accept connections, once they have started.
std::map<config::HTTPProtocol, config::http_endpoint> bound_listeners(
    const config::ServerSettings& settings, const ServerEnvironment& environment);

/// Owns the files in the endpoint root. Its start publishes the listeners, so it follows them in
/// the graph, where a file that can't be written fails the server's start like anything else.
class EndpointFiles final : public service::basic_startable<EndpointFiles> {
 public:
  EndpointFiles(const config::ServerSettings& settings, const ServerEnvironment& environment)
      : basic_startable("endpoint files"), settings_(settings), environment_(environment) {}

  /// Throws when the file can't be written.
  void write_control_endpoint_file(const boost::system::error_code& ec,
                                   const boost::asio::ip::tcp::endpoint& endpoint);

 private:
  void do_start(const service::on_started_type& on_started) override;
  boost::system::error_code write_listener_files();

  const config::ServerSettings& settings_;
  const ServerEnvironment& environment_;
  std::optional<config::scoped_control_endpoint_file> control_file_;
  std::list<config::scoped_http_endpoint_file> listener_files_;
};

}  // namespace torv::master
