#pragma once

#include "foundation/http/dispatcher/stage.hpp"

namespace torv::http::dispatcher {

/// Refuses with 413 a request that announces more than the maximum size. Its body is skipped and
/// the connection carries on; of a body above the linger threshold only that much is read, and
/// the connection closes on the rest.
class limit_request_size final : public stage {
 public:
  limit_request_size(boost::optional<std::size_t> max_request_size,
                     boost::optional<std::size_t> linger_threshold, stage_ptr next)
      : max_request_size_(max_request_size),
        linger_threshold_(linger_threshold),
        next_(std::move(next)) {}

  void operator()(request_context& request, const ResponseHandler& handler) override;

 private:
  const boost::optional<std::size_t> max_request_size_;
  const boost::optional<std::size_t> linger_threshold_;
  const stage_ptr next_;
};

}  // namespace torv::http::dispatcher
