#pragma once

#include <ostream>

#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>

#include "foundation/zu/file_descriptor.hpp"
#include "platform/config/server_settings.hpp"

// The files through which a running server tells other programs of itself.

namespace torv::config {

/// A file of one line that exists for as long as this object does. It appears whole or not at all,
/// and its folder is created when it is missing. The constructor throws an error that names it.
class published_file {
 public:
  published_file(const published_file&) = delete;
  published_file& operator=(const published_file&) = delete;
  /// Leaves the file alone when a successor has put its own there.
  ~published_file();

 protected:
  enum class if_in_use { replace, fail };

  /// A file is in use while its publisher lives; what a killed one has left is always replaced.
  published_file(zu::filesystem::upath path, const std::string& line,
                 if_in_use policy = if_in_use::replace);

 private:
  const zu::filesystem::upath path_;
  zu::file_descriptor file_;  // holds the lock that marks it as in use
};

class scoped_pid_file : public published_file {
 public:
  scoped_pid_file(const zu::filesystem::upath& path, pid_t pid);
};

/// PID_ROOT/master.pid. Throws, and changes nothing, while another master holds it.
class scoped_master_pid_file : public published_file {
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
class scoped_http_endpoint_file : public published_file {
 public:
  scoped_http_endpoint_file(const ServerSettings& settings, const http_endpoint& endpoint,
                            HTTPProtocol protocol);
};

/// ENDPOINT_ROOT/control.
class scoped_control_endpoint_file : public published_file {
 public:
  scoped_control_endpoint_file(const ServerSettings& settings,
                               const boost::asio::ip::tcp::endpoint& endpoint);
};

}  // namespace torv::config
