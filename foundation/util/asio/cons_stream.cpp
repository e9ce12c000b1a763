/*
 * Lends a head and its body's bytes as one list of buffers, without copying either. A fetch gets
 * the body's share at once through `try_fetch`, or later in `handle_body`, and `lend_with_head`
 * joins the two. Once the head is used up, fetches go straight to the body with the caller's
 * handler.
 */
#include "foundation/util/asio/cons_stream.hpp"

#include <algorithm>

#include <boost/asio/error.hpp>

#include "foundation/util/completion_handler.hpp"

namespace torv::util::asio {

void async_no_copy_cons_read_stream::async_fetch_impl(std::size_t at_least,
                                                      const fetch_handler& handler) {
  body_fetched_ = true;
  if (head_.size() == 0) return body_->async_fetch(at_least, handler);

  requested_ = at_least;
  // With 100 bytes of head left, a fetch of 150 asks the body for 50, and one of 80 for 1.
  const std::size_t from_body =
      at_least > head_.size() ? at_least - head_.size() : std::min<std::size_t>(at_least, 1);
  // Nearly always a small body has arrived by the time its head is sent.
  if (const auto body = body_->try_fetch(from_body)) return lend_with_head(*body, handler);
  put(handler_, handler);
  body_->async_fetch(from_body,
                     [this](const auto& ec, const auto& body) { handle_body(ec, body); });
}

void async_no_copy_cons_read_stream::handle_body(const boost::system::error_code& ec,
                                                 const const_buffers& body) {
  const auto handler = take(handler_);
  if (ec) {
    // The next fetch meets the error again.
    body_fetched_ = false;
    return head_.size() >= requested_ ? handler({}, {head_}) : handler(ec, {});
  }
  lend_with_head(body, handler);
}

void async_no_copy_cons_read_stream::lend_with_head(const const_buffers& body,
                                                    const fetch_handler& handler) {
  const_buffers joined{head_};
  for (const auto& buffer : body) {
    if (buffer.size() != 0 && !joined.full()) joined.push_back(buffer);
  }
  if (boost::asio::buffer_size(joined) < requested_) {
    // The body's fetch succeeded, so it must be ended before the next one.
    body_->consume(0);
    return handler(boost::asio::error::no_buffer_space, {});
  }
  handler({}, joined);
}

void async_no_copy_cons_read_stream::consume(std::size_t count) {
  const std::size_t from_head = std::min(count, head_.size());
  head_ += from_head;
  // Even a count that stays within the head reaches the body, as 0, to end its fetch.
  if (body_fetched_) body_->consume(count - from_head);
}

}  // namespace torv::util::asio
