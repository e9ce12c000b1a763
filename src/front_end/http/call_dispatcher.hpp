#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/http/dispatcher/stage.hpp"
#include "src/common/profile_state.hpp"
#include "src/front_end/http/authorization.hpp"
#include "src/front_end/http/function_call.hpp"
#include "src/request_broker/request_broker.hpp"

namespace torv::master::front_end {

/// What the calls of all the connections of one listener share.
struct call_services {
  boost::intrusive_ptr<request_broker::RequestBroker> broker;
  boost::intrusive_ptr<ProfileState> profile;
  authorization_function authorize;
};

/// The last stage of the chain: checks a POST /APPLICATION/FUNCTION and its client, and starts the
/// `function_call`. There is one to a connection, which dispatches one request at a time.
class HTTPQcallRequestDispatcher final : public http::dispatcher::stage {
 public:
  explicit HTTPQcallRequestDispatcher(std::shared_ptr<const call_services> services)
      : services_(std::move(services)) {}

  void operator()(http::request_context& request, const http::ResponseHandler& handler) override;

 private:
  struct decoded_name {
    std::string as_sent;
    component_manager::ComponentLookup component;
  };

  /// The component's name as sent, decoded; null where it is no valid name.
  decoded_name* decode(std::string_view as_sent);

  const std::shared_ptr<const call_services> services_;
  /// The last name decoded, and what its lookup found, since a connection calls the same component
  /// mostly. A call uses it until it has started, before the connection reads the next request.
  std::optional<decoded_name> last_name_;
  body_pump pump_;
};

}  // namespace torv::master::front_end
