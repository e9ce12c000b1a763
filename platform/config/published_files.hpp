#pragma once

#include <ostream>

#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>

#include "foundation/util/published_file.hpp"
#include "platform/config/server_settings.hpp"

// The files through which a running server tells other programs of itself.

namespace torv::config {

class scoped_pid_file : public util::published_file {
 public:
  scoped_pid_file(const zu::filesystem::upath& path, pid_t pid);
};

/// PID_ROOT/master.pid. Throws, and changes nothing, while another master holds it.
class scoped_master_pid_file : public util::published_file {
 public:
  scoped_master_pid_file(const ServerSettings& settings, pid_t pid);
};

/// Where clients reach a listener.
struct http_endpoint {
  /// "localhost" where no host was set.
  http_endpoint(const boost::optional<zu::ustring>& host, unsigned short port);

  /// "HOST:PORT", an IPv6 host in brackets.
  std::string text() const;
  std::ostream& print(std::ostream& out) const { return out << text(); }

  zu::ustring host;
  unsigned short port;
};

enum class HTTPProtocol { http, https };

/// ENDPOINT_ROOT/http or ENDPOINT_ROOT/https.
class scoped_http_endpoint_file : public util::published_file {
 public:
  scoped_http_endpoint_file(const ServerSettings& settings, const http_endpoint& endpoint,
                            HTTPProtocol protocol);
};

/// ENDPOINT_ROOT/control.
class scoped_control_endpoint_file : public util::published_file {
 public:
  scoped_control_endpoint_file(const ServerSettings& settings,
                               const boost::asio::ip::tcp::endpoint& endpoint);
};

}  // namespace torv::config
