#include "src/endpoint_files.hpp"

#include "src/common/error_code.hpp"

namespace torv::master {

using config::HTTPProtocol;

std::map<HTTPProtocol, config::http_endpoint> bound_listeners(
    const config::ServerSettings& settings, const ServerEnvironment& environment) {
  std::map<HTTPProtocol, config::http_endpoint> listeners;
  if (const auto& port = environment.http_port(); port && settings.http()) {
    listeners.try_emplace(HTTPProtocol::http, settings.http()->host(), *port);
  }
  if (const auto& port = environment.https_port(); port && settings.https()) {
    listeners.try_emplace(HTTPProtocol::https, settings.https()->http().host(), *port);
  }
  return listeners;
}

void EndpointFiles::write_control_endpoint_file(const boost::system::error_code& ec,
                                                const boost::asio::ip::tcp::endpoint& endpoint) {
  if (ec) {
    TORV_LOG(*environment_.logger(), warning)
        << "Error in retrieving control endpoint: " << ec.message();
  }
  control_file_.emplace(settings_, endpoint);
}

void EndpointFiles::do_start(const service::on_started_type& on_started) {
  handle_start_result(on_started, write_listener_files(),
                      [self = shared_from_this()] { self->signal_stopped({}); });
}

boost::system::error_code EndpointFiles::write_listener_files() {
  if (!settings_.endpoint_root()) return {};
  try {
    for (const auto& [protocol, endpoint] : bound_listeners(settings_, environment_)) {
      listener_files_.emplace_back(settings_, endpoint, protocol);
    }
    return {};
  } catch (const std::exception& error) {
    TORV_LOG(*environment_.logger(), failure) << "Startup failed: " << error.what();
    const std::lock_guard lock(*environment_.err_mutex());
    *environment_.err() << error.what() << std::endl;
    return error_code::internal_error();
  }
}

}  // namespace torv::master
