#pragma once

#include <cstddef>
#include <string>

#include <boost/function.hpp>
#include <boost/optional.hpp>

#include "foundation/service/work_id.hpp"
#include "foundation/util/intrusive_count.hpp"
#include "foundation/zu/ustring.hpp"
#include "src/component_manager/component_catalog.hpp"
#include "src/request_broker/error_code.hpp"
#include "src/request_broker/request.hpp"
#include "src/request_broker/response.hpp"

namespace torv::master::request_broker {

using WorkRequestIdentifier = service::work_id_type;

/// Called once, with the result or with an error and none. That may be at any time from the call of
/// the factory on: inside it, or while the body is still being written.
using response_handler_type =
    boost::function<void(const boost::system::error_code&, const boost::intrusive_ptr<Response>&)>;

/// Must be called exactly once: with the handler for the result, for the stream that takes the
/// body.
using request_factory_type =
    boost::function<boost::intrusive_ptr<Request>(const response_handler_type&)>;

/// Called once, with a factory or with an error and an empty one.
using request_handler_type =
    boost::function<void(const boost::system::error_code&, const request_factory_type&)>;

/// Turns the call of a deployed function into work on a worker, for any front end. Any thread may
/// call it, and a handler runs on any thread, possibly inside the call.
class RequestBroker : public util::intrusive_count<RequestBroker> {
 public:
  virtual ~RequestBroker() = default;

  /// `request_size` is the exact length of the body. Either this throws, as a rule
  /// `RequestTooLarge` or `ComponentNotFound`, or `handler` is called. The broker is done with
  /// `component` before it may call `handler`.
  void start_request(component_manager::ComponentLookup& component, const std::string& function,
                     const WorkRequestIdentifier& id, std::size_t request_size,
                     const request_handler_type& handler) {
    start_request_impl(component, function, id, request_size, handler);
  }
  /// The same, for a caller that asks for the component only once.
  void start_request(const zu::ustring& component, const std::string& function,
                     const WorkRequestIdentifier& id, std::size_t request_size,
                     const request_handler_type& handler) {
    component_manager::ComponentLookup once(component);
    start_request_impl(once, function, id, request_size, handler);
  }

  virtual boost::optional<std::size_t> get_request_size_limit() const { return boost::none; }

 protected:
  virtual void start_request_impl(component_manager::ComponentLookup& component,
                                  const std::string& function, const WorkRequestIdentifier& id,
                                  std::size_t request_size,
                                  const request_handler_type& handler) = 0;
};

}  // namespace torv::master::request_broker
