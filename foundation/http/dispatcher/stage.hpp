#pragma once

#include <memory>

#include "foundation/http/request_context.hpp"
#include "foundation/http/response.hpp"

namespace torv::http::dispatcher {

/// One link of a connection's dispatcher chain. It gets the connection's requests one at a time,
/// each only after the body of the one before has been given back, and lives at least until then.
class stage {
 public:
  virtual ~stage() = default;

  /// Does exactly one of three things: gives `handler` a response, now or later; throws, as a rule
  /// `do_not_continue`; or passes the request on to the next stage.
  virtual void operator()(request_context& request, const ResponseHandler& handler) = 0;
};

using stage_ptr = std::unique_ptr<stage>;

/// Builds the chain of one connection, on any thread.
using factory = boost::function<stage_ptr(const connection_info&)>;

}  // namespace torv::http::dispatcher
