#pragma once

#include "foundation/http/response.hpp"

namespace torv::master::front_end {

/// The instance root: the working directory as it was when the first of these was made.
class HTTPGetRootResponse final : public http::buffered_response {
 public:
  explicit HTTPGetRootResponse(boost::asio::io_context& owner);
};

}  // namespace torv::master::front_end
