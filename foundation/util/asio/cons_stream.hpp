#pragma once

#include "foundation/util/asio/no_copy_stream.hpp"

namespace torv::util::asio {

/// A head followed by a body, neither of which it owns. The head waits for the body's first bytes,
/// or for its end, so that a small response leaves in one write.
///
/// It may be aimed at one message after another, so that a sender of many keeps one, and the task
/// that reads it, for all of them.
class async_no_copy_cons_read_stream final : public abstract_async_no_copy_read_stream {
 public:
  /// Aimed at nothing: to be aimed before it is read.
  async_no_copy_cons_read_stream() = default;
  async_no_copy_cons_read_stream(boost::asio::const_buffer head,
                                 abstract_async_no_copy_read_stream& body) {
    aim(head, body);
  }

  /// Starts over on another message, while no fetch is under way.
  void aim(boost::asio::const_buffer head, abstract_async_no_copy_read_stream& body) {
    head_ = head;
    body_ = &body;
    body_fetched_ = true;
  }

  void consume(std::size_t count) override;
  bool exhausted() override { return head_.size() == 0 && body_->exhausted(); }
  boost::optional<std::size_t> max_size() override { return body_->max_size(); }

 private:
  void async_fetch_impl(std::size_t at_least, const fetch_handler& handler) override;
  void handle_body(const boost::system::error_code& ec, const const_buffers& body);
  void lend_with_head(const const_buffers& body, const fetch_handler& handler);

  boost::asio::const_buffer head_;  // what is left of it
  abstract_async_no_copy_read_stream* body_ = nullptr;
  bool body_fetched_ = true;  // false while the head is lent alone
  std::size_t requested_ = 0;
  fetch_handler handler_;
};

}  // namespace torv::util::asio
