/*
 * Turns a failure into an HTTP answer and logs it on the way. Code that holds a response handler
 * gets a response object to pass on, while code still inside the dispatch throws one as
 * do_not_continue. Known error codes are compared one after another, and what matches none of them
 * becomes a 500.
 */
#include "src/front_end/http/error_mapping.hpp"

#include "src/request_broker/error_code.hpp"
#include "worker_protocol/error_code.hpp"

namespace torv::master::front_end {

http::response_ptr make_error_response_with_log(const http::connection_info& connection,
                                                const service::work_id_type& id, unsigned status,
                                                std::string_view message) {
  http::log_error_response(logging::logger(), id, status, message);
  return http::make_error_response(connection.io, id, status, message);
}

http::response_ptr map_error_to_response(const http::connection_info& connection,
                                         const service::work_id_type& id,
                                         const boost::system::error_code& error) {
  const auto answer = [&](unsigned status, std::string_view message) {
    return make_error_response_with_log(connection, id, status, message);
  };

  using worker_error = worker_protocol::error_code;
  if (worker_error::create_context_error() == error) {
    return answer(500, "Component could not be initialized.");
  }
  // The two "not found" cases answer 404, since the request named something that isn't there; the
  // other failures answer 500.
  if (worker_error::work_type_error() == error) return answer(404, "Function not found.");
  if (worker_error::return_type_not_supported() == error) {
    return answer(500, "Function return type not supported.");
  }
  if (request_broker::error_code::component_not_found() == error) {
    // The general log call is given the id, status and message, so the client's endpoint is added
    // here.
    TORV_LOG(logging::logger(), milestone)
        << "Request (from " << connection.remote_endpoint << ") for non-deployed component";
    return answer(404, "Component not found.");
  }
  return answer(500, error.message());
}

void throw_do_not_continue(const http::connection_info& connection, const service::work_id_type& id,
                           unsigned status, const std::string& message) {
  // Logged before the throw, so whoever catches the exception has only to send the answer it
  // carries.
  http::log_error_response(connection.logger, id, status, message);
  BOOST_THROW_EXCEPTION(http::do_not_continue(connection.io, id, status, message));
}

}  // namespace torv::master::front_end
