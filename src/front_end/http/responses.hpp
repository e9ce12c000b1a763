#pragma once

#include <utility>

#include "foundation/http/response.hpp"
#include "src/request_broker/response.hpp"

namespace torv::master::front_end {

/// The result of a call, streamed from its worker, which stays leased for as long as this lives.
class HTTPBrokerResponse final : public http::ok_response {
 public:
  HTTPBrokerResponse(boost::asio::io_context& owner,
                     boost::intrusive_ptr<request_broker::Response> result)
      : ok_response(owner), result_(std::move(result)) {}

  boost::optional<std::size_t> content_length() override { return result_->get_length(); }
  void consume(std::size_t count) override { result_->consume(count); }
  boost::optional<std::size_t> max_size() override { return result_->max_size(); }

 private:
  void async_fetch_impl(std::size_t at_least, const util::asio::fetch_handler& handler) override {
    result_->async_fetch(at_least, handler);
  }

  const boost::intrusive_ptr<request_broker::Response> result_;
};

/// The instance root: the working directory as it was when the first of these was made.
class HTTPGetRootResponse final : public http::buffered_response {
 public:
  explicit HTTPGetRootResponse(boost::asio::io_context& owner);
};

}  // namespace torv::master::front_end
