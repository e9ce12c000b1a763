/*
 * Assembles the HTTP and HTTPS listeners and the stages that their requests pass through. Both are
 * built by the same steps and differ in their sockets, their authorization and the place where the
 * port is stored. A request meets the size limit first, then the router, and a POST goes on to the
 * call dispatcher. The listeners are linked side by side, behind the clock they share.
 */
#include "src/front_end/http/http_service.hpp"

#include <sstream>

#include "foundation/http/date_clock.hpp"
#include "foundation/http/dispatcher/limit_request_size.hpp"
#include "foundation/service/links.hpp"
#include "src/front_end/http/binding.hpp"
#include "src/front_end/http/call_dispatcher.hpp"
#include "src/front_end/http/request_router.hpp"

namespace torv::master {
namespace {

using namespace front_end;

std::string pretty_print(const json::Value& value) {
  std::ostringstream text;
  json::Serializer().pretty_print(true).write(text, value);
  return text.str();
}

http::dispatcher::factory make_chain_factory(const config::HttpSettings& settings,
                                             const json::Value& runtimes, call_services services) {
  // The runtime list is rendered and the services are wrapped once, when the factory is made; each
  // chain it builds then shares them and adds stages of its own.
  return [linger_threshold = settings.linger_threshold(),
          runtime_list = std::make_shared<const std::string>(pretty_print(runtimes)),
          services = std::make_shared<const call_services>(std::move(services))](const auto&) {
    // Built from the inside out, as each stage owns the next. The size limit is outermost, so it
    // sees a request before the router does.
    return std::make_unique<http::dispatcher::limit_request_size>(
        services->broker->get_request_size_limit(), linger_threshold,
        std::make_unique<DefaultHTTPRequestRouter>(
            std::make_unique<HTTPQcallRequestDispatcher>(services), runtime_list));
  };
}

}  // namespace

service::startable_ptr make_http_service(
    const boost::optional<config::HttpSettings>& http,
    const boost::optional<config::HttpsSettings>& https, ServerEnvironment& environment,
    const json::Value& runtimes, service::io_service_context& context,
    const boost::intrusive_ptr<request_broker::RequestBroker>& broker,
    const authorization_function& authorize) {
  if (!http && !https) return nullptr;

  // The lambdas inside capture by reference, so make_server may be used only until `listen`
  // returns.
  const auto listen = [&](const char* name, const config::HttpSettings& settings,
                          const http::socket_factory& sockets, const authorization_function& allows,
                          boost::optional<unsigned short>& bound_port) {
    const auto make_chain =
        make_chain_factory(settings, runtimes, {broker, environment.profile_state(), allows});
    const auto make_server = [&](const auto& endpoint, const auto& work_id) {
      auto server =
          util::make_intrusive<http::server>(context, endpoint, name, make_chain, sockets, work_id);
      // Read from the server rather than from the settings, which covers a port left to the system
      // to choose. If several endpoints are bound, the last one made leaves its port here.
      bound_port = server->endpoint().port();
      return server;
    };
    return bind_http_server(settings, make_server, *environment.logger(), context.io_service());
  };

  const auto clock = util::make_intrusive<http::date_clock>(context);
  // A listener that isn't configured stays null in the link below.
  service::startable_ptr plain;
  service::startable_ptr secure;
  // The empty authorization function makes the dispatcher skip its check, so plain HTTP admits
  // every client.
  if (http) plain = listen("http", *http, http::plain_sockets(), {}, environment.http_port());
  if (https) {
    secure = listen("https", https->http(), http::tls_sockets(environment.ssl_context()), authorize,
                    environment.https_port());
  }
  return service::serial_link(clock, service::parallel_link(plain, secure));
}

}  // namespace torv::master
