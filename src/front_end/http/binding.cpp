#include "src/front_end/http/binding.hpp"

#include <set>
#include <string>

#include "foundation/i18n/i18n.hpp"
#include "foundation/service/links.hpp"

namespace torv::master::front_end {
namespace {

using boost::asio::ip::tcp;

constexpr int max_attempts = 100;

void strip_brackets(std::string& host) {
  while (host.size() > 1 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
}

tcp::endpoint all_interfaces(unsigned short port, const logging::logger& logger,
                             boost::asio::io_context& io) {
  boost::system::error_code ec;
  tcp::socket(io).open(tcp::v6(), ec);
  if (ec) {
    TORV_LOG(logger, progress)
        << "IPv6 not enabled in the system. HttpFrontEnd bound to INADDR_ANY";
    return {tcp::v4(), port};
  }
  TORV_LOG(logger, progress) << "HttpFrontEnd bound to INADDR6_ANY";
  return {tcp::v6(), port};
}

std::vector<tcp::endpoint> find_endpoints(const config::HttpSettings& settings,
                                          const logging::logger& logger,
                                          boost::asio::io_context& io) {
  if (!settings.host()) return {all_interfaces(settings.port(), logger, io)};
  std::string host = i18n::ustring_to_utf8(*settings.host());
  strip_brackets(host);
  boost::system::error_code ec;
  const auto found = tcp::resolver(io).resolve(host, std::to_string(settings.port()),
                                               tcp::resolver::numeric_service, ec);
  if (ec) throw boost::system::system_error(ec, "cannot resolve '" + host + "'");
  return {found.begin(), found.end()};
}

}  // namespace

service::startable_ptr bind_http_server(const config::HttpSettings& settings,
                                        const server_factory& make_server,
                                        const logging::logger& logger,
                                        boost::asio::io_context& io) {
  for (int attempt = 1;; ++attempt) {
    try {
      return bind_to_endpoints(find_endpoints(settings, logger, io), make_server, logger);
    } catch (const boost::system::system_error& error) {
      const bool another_port_may_do =
          settings.port() == 0 && error.code() == boost::asio::error::address_in_use;
      if (!another_port_may_do || attempt == max_attempts) throw;
      TORV_LOG(logger, progress) << "Address in use, retrying...";
    }
  }
}

service::startable_ptr bind_to_endpoints(const std::vector<tcp::endpoint>& wanted,
                                         const server_factory& make_server,
                                         const logging::logger& logger) {
  TORV_LOG(logger, progress) << "Entered bind_to_endpoints";
  service::startable_ptr servers;
  std::set<tcp::endpoint> bound;
  unsigned short chosen_port = 0;
  service::work_id_type work_id;
  for (tcp::endpoint endpoint : wanted) {
    TORV_LOG(logger, progress) << "binding to endpoint '" << endpoint << "'";
    const bool any_port = endpoint.port() == 0;
    if (any_port) endpoint.port(chosen_port);
    if (bound.contains(endpoint)) {
      TORV_LOG(logger, progress) << endpoint << " already bound, skipping";
      continue;
    }

    TORV_LOG(logger, progress) << "using '" << endpoint << "'";
    const auto server = make_server(endpoint, work_id);
    work_id.next_interface();
    TORV_LOG(logger, progress) << "bound to '" << server->endpoint() << "'";
    bound.insert(server->endpoint());
    if (any_port) chosen_port = server->endpoint().port();
    servers = service::parallel_link(servers, server);
  }
  return servers;
}

}  // namespace torv::master::front_end
