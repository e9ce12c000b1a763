#pragma once

#include <memory>
#include <string>
#include <utility>

#include "foundation/http/dispatcher/stage.hpp"

namespace torv::master::front_end {

/// Serves the two GET routes under /control, passes every POST on, and refuses all else.
class DefaultHTTPRequestRouter final : public http::dispatcher::stage {
 public:
  DefaultHTTPRequestRouter(http::dispatcher::stage_ptr calls,
                           std::shared_ptr<const std::string> runtime_list)
      : calls_(std::move(calls)), runtime_list_(std::move(runtime_list)) {}

  void operator()(http::request_context& request, const http::ResponseHandler& handler) override;

 private:
  /// Null where there is nothing that this client may see.
  http::response_ptr get(const http::request_context& request) const;

  const http::dispatcher::stage_ptr calls_;
  const std::shared_ptr<const std::string> runtime_list_;
};

}  // namespace torv::master::front_end
