#pragma once

#include <vector>

#include "foundation/http/server.hpp"
#include "platform/config/server_settings.hpp"

namespace torv::master::front_end {

/// Makes a server that listens on the endpoint, or throws `boost::system::system_error`.
using server_factory = boost::function<boost::intrusive_ptr<http::server>(
    const boost::asio::ip::tcp::endpoint&, const service::work_id_type&)>;

/// The servers of one listener: one for each address of its host, or else one for all interfaces.
/// A port that the system chose for one address may be taken on the next, and is then chosen anew.
service::startable_ptr bind_http_server(const config::HttpSettings& settings,
                                        const server_factory& make_server,
                                        const logging::logger& logger, boost::asio::io_context& io);

/// One server for each distinct endpoint. Those that leave the port open all get the same one.
service::startable_ptr bind_to_endpoints(const std::vector<boost::asio::ip::tcp::endpoint>& wanted,
                                         const server_factory& make_server,
                                         const logging::logger& logger);

}  // namespace torv::master::front_end
