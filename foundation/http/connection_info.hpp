#pragma once

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/optional.hpp>

#include "foundation/logging/logger.hpp"

namespace torv::http {

/// What the dispatchers know of their connection. It outlives them, and does not change meanwhile.
struct connection_info {
  boost::asio::io_context& io;
  logging::logger logger;
  boost::asio::ip::tcp::endpoint remote_endpoint;
  boost::asio::ip::tcp::endpoint local_endpoint;
  /// From the verified certificate of a TLS client.
  boost::optional<std::string> peer_common_name;
};

}  // namespace torv::http
