/*
 * Splits requests by method: a POST goes to the next stage whatever its path, a GET is looked up
 * here, and other methods are refused with 405. The lookup returns null for what it doesn't serve,
 * which becomes a 404.
 */
#include "src/front_end/http/request_router.hpp"

#include "foundation/http/error_response.hpp"
#include "src/front_end/http/responses.hpp"

namespace torv::master::front_end {
namespace {

bool client_is_local(const http::connection_info& connection) {
  const boost::asio::ip::address ours = connection.local_endpoint.address();
  // A connection to a loopback address comes from this machine. So does one whose two ends have
  // the same address, as when a local client uses the machine's outside address.
  return ours.is_loopback() || ours == connection.remote_endpoint.address();
}

[[noreturn]] void refuse(const http::request_context& request, unsigned status, const char* text) {
  BOOST_THROW_EXCEPTION(
      http::do_not_continue(request.connection().io, request.request_id(), status, text));
}

}  // namespace

void DefaultHTTPRequestRouter::operator()(http::request_context& request,
                                          const http::ResponseHandler& handler) {
  const http::request_method method = request.head().method;
  if (method == http::request_method::post) return (*calls_)(request, handler);
  if (method != http::request_method::get) refuse(request, 405, "Unsupported method");

  const http::response_ptr found = get(request);
  if (!found) refuse(request, 404, "URL not found");
  handler(found);
}

http::response_ptr DefaultHTTPRequestRouter::get(const http::request_context& request) const {
  const http::connection_info& connection = request.connection();
  const auto path = request.head().target.segments();
  if (path.size() != 2 || path[0].text != "control") return nullptr;
  if (path[1].text == "vtx_list") {
    return http::make_buffered_response(connection.io, *runtime_list_);
  }
  // A remote client falls through to null and gets the same 404 as for an unknown path.
  if (path[1].text == "instance_root" && client_is_local(connection)) {
    return util::make_intrusive<HTTPGetRootResponse>(connection.io);
  }
  return nullptr;
}

}  // namespace torv::master::front_end
