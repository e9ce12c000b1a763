#pragma once

#include "foundation/json/json.hpp"
#include "foundation/service/io_service_startable.hpp"
#include "platform/config/server_settings.hpp"
#include "src/common/server_environment.hpp"
#include "src/front_end/http/authorization.hpp"
#include "src/request_broker/request_broker.hpp"

namespace torv::master {

/// The HTTP and HTTPS listeners as one startable; empty when neither is configured. They listen
/// when this returns, and their ports are in `environment`; a failure to bind throws
/// `boost::system::system_error`. `authorize` applies to HTTPS alone.
///
/// The service holds the broker until it has stopped and its last connection has ended.
service::startable_ptr make_http_service(
    const boost::optional<config::HttpSettings>& http,
    const boost::optional<config::HttpsSettings>& https, ServerEnvironment& environment,
    const json::Value& runtimes, service::io_service_context& context,
    const boost::intrusive_ptr<request_broker::RequestBroker>& broker,
    const front_end::authorization_function& authorize);

}  // namespace torv::master
