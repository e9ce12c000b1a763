/*
 * Turns the path of a POST into a component and a function and starts the call. Each check that
 * fails throws, so a refused request gets no call object. The component's lookup stays in
 * last_name_, from which the call borrows it by reference.
 */
#include "src/front_end/http/call_dispatcher.hpp"

#include "foundation/i18n/i18n.hpp"
#include "src/front_end/http/error_mapping.hpp"

namespace torv::master::front_end {

auto HTTPQcallRequestDispatcher::decode(std::string_view as_sent) -> decoded_name* {
  if (last_name_ && last_name_->as_sent == as_sent) return &*last_name_;
  zu::ustring decoded;
  if (!i18n::url_decode(as_sent, decoded)) return nullptr;
  // Replacing the entry invalidates pointers handed out before; a name that fails to decode leaves
  // the old entry in place.
  return &last_name_.emplace(
      decoded_name{std::string(as_sent), component_manager::ComponentLookup(std::move(decoded))});
}

void HTTPQcallRequestDispatcher::operator()(http::request_context& request,
                                            const http::ResponseHandler& handler) {
  const auto refuse = [&](unsigned status, const char* message) {
    throw_do_not_continue(request.connection(), request.request_id(), status, message);
  };

  if (request.head().method != http::request_method::post) refuse(405, "Method must be POST");
  const auto path = request.head().target.segments();
  if (path.size() != 2) refuse(404, "URI-path not of form '/APPLICATION/FUNCTION'");

  decoded_name* const component = decode(path[0].text);
  if (!component) refuse(400, "The request URL is invalid");
  const authorization_function& authorize = services_->authorize;
  // An empty function admits every client. The check sees the decoded name, so an escaped spelling
  // is judged like the plain one.
  if (authorize && !authorize(request.connection().peer_common_name, component->component.name())) {
    refuse(403, "The client is not authorized to access the requested component");
  }

  const function_name name{component->component, component->as_sent, std::string(path[1].text)};
  // This temporary pointer goes at the end of the statement; from then on the call lives by the
  // references that run has left with pending handlers.
  util::make_intrusive<function_call>(*services_->broker, *services_->profile, name, request,
                                      handler, pump_)
      ->run(request.content_length());
}

}  // namespace torv::master::front_end
