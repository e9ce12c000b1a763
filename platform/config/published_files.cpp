#include "platform/config/published_files.hpp"

namespace torv::config {

scoped_pid_file::scoped_pid_file(const zu::filesystem::upath& path, pid_t pid)
    : published_file(path, std::to_string(pid)) {}

scoped_master_pid_file::scoped_master_pid_file(const ServerSettings& settings, pid_t pid)
    : published_file(settings.pid_root().value() / "master.pid", std::to_string(pid),
                     if_in_use::fail) {}

http_endpoint::http_endpoint(const boost::optional<zu::ustring>& host, unsigned short port)
    : host(host.value_or(u"localhost")), port(port) {}

std::string http_endpoint::text() const {
  const std::string name = zu::to_bytes(host);
  const bool is_ipv6 = name.find(':') != std::string::npos;
  return (is_ipv6 ? '[' + name + ']' : name) + ':' + std::to_string(port);
}

scoped_http_endpoint_file::scoped_http_endpoint_file(const ServerSettings& settings,
                                                     const http_endpoint& endpoint,
                                                     HTTPProtocol protocol)
    : published_file(
          settings.endpoint_root().value() / (protocol == HTTPProtocol::http ? "http" : "https"),
          endpoint.text()) {}

scoped_control_endpoint_file::scoped_control_endpoint_file(
    const ServerSettings& settings, const boost::asio::ip::tcp::endpoint& endpoint)
    : published_file(
          settings.endpoint_root().value() / "control",
          http_endpoint(zu::from_bytes(endpoint.address().to_string()), endpoint.port()).text()) {}

}  // namespace torv::config
