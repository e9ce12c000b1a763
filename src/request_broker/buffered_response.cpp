/*
 * Answers fetches from a buffer that was filled beforehand, with no waiting.
 */
#include "src/request_broker/buffered_response.hpp"

#include <boost/asio/error.hpp>

namespace torv::master::request_broker {

BufferedResponse::BufferedResponse(boost::asio::io_context& io,
                                   const boost::optional<std::uint64_t>& worker_id,
                                   std::unique_ptr<boost::asio::streambuf>&& buffer)
    : io_(io), worker_id_(worker_id), buffer_(std::move(buffer)), length_(buffer_->size()) {}

void BufferedResponse::async_fetch_impl(std::size_t at_least,
                                        const util::asio::fetch_handler& handler) {
  // With 10 bytes left, a fetch of at least 11 gets end of file and no data, while one of at least
  // 4 is offered all 10. Neither consumes anything.
  if (at_least > buffer_->size()) return handler(boost::asio::error::eof, {});
  handler({}, {buffer_->data()});
}

}  // namespace torv::master::request_broker
