#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/util/asio/no_copy_stream.hpp"
#include "foundation/util/intrusive_count.hpp"

namespace boost::asio {
class io_context;
}

namespace torv::http {

/// What becomes of the connection after a response.
enum class disposition { close = 0, keep_if_allowed = 2 };

/// An answer: what goes into its head, and its body as a stream that one reader reads once. The
/// connection holds it from the moment it is handed over until it has been sent or discarded.
class response : public util::asio::abstract_async_no_copy_read_stream,
                 public util::intrusive_count<response> {
 public:
  using header_visitor = boost::function<void(const char* name, const char* value)>;

  boost::asio::io_context& owner() const { return owner_; }

  virtual unsigned status_code() = 0;
  virtual const char* reason_phrase() = 0;
  /// None when the length is not known in advance.
  virtual boost::optional<std::size_t> content_length() = 0;
  virtual disposition connection_disposition() { return disposition::keep_if_allowed; }
  /// The fields beyond those of framing, which are the connection's business.
  virtual void visit_headers(const header_visitor&) {}

 protected:
  explicit response(boost::asio::io_context& owner) : owner_(owner) {}

 private:
  boost::asio::io_context& owner_;
};

using response_ptr = boost::intrusive_ptr<response>;

/// Takes the answer to one request: exactly once, at any time and from any thread.
using ResponseHandler = boost::function<void(const response_ptr&)>;

/// 204, and the base of every response without a body.
class empty_response : public response {
 public:
  explicit empty_response(boost::asio::io_context& owner) : response(owner) {}

  unsigned status_code() override { return 204; }
  const char* reason_phrase() override { return "No Content"; }
  boost::optional<std::size_t> content_length() override { return 0; }
  void consume(std::size_t) override {}
  boost::optional<std::size_t> max_size() override { return boost::none; }

 private:
  void async_fetch_impl(std::size_t at_least, const util::asio::fetch_handler& handler) override;
};

class ok_response : public empty_response {
 public:
  using empty_response::empty_response;

  unsigned status_code() override { return 200; }
  const char* reason_phrase() override { return "OK"; }
};

/// 200, with a body that is in memory.
class buffered_response : public ok_response {
 public:
  buffered_response(boost::asio::io_context& owner, std::string body)
      : ok_response(owner), body_(std::move(body)) {}

  boost::optional<std::size_t> content_length() override { return body_.size(); }
  void consume(std::size_t count) override { unread_ += count; }
  boost::optional<std::size_t> max_size() override;

 private:
  void async_fetch_impl(std::size_t at_least, const util::asio::fetch_handler& handler) override;

  const std::string body_;
  boost::asio::const_buffer unread_ = boost::asio::buffer(body_);
};

/// The base of a response that changes a few things about another.
class wrapped_response : public response {
 public:
  explicit wrapped_response(response_ptr inner)
      : response(inner->owner()), inner_(std::move(inner)) {}

  unsigned status_code() override { return inner_->status_code(); }
  const char* reason_phrase() override { return inner_->reason_phrase(); }
  boost::optional<std::size_t> content_length() override { return inner_->content_length(); }
  disposition connection_disposition() override { return inner_->connection_disposition(); }
  void visit_headers(const header_visitor& visitor) override { inner_->visit_headers(visitor); }
  void consume(std::size_t count) override { inner_->consume(count); }
  boost::optional<std::size_t> max_size() override { return inner_->max_size(); }

 protected:
  response& inner() const { return *inner_; }

 private:
  void async_fetch_impl(std::size_t at_least, const util::asio::fetch_handler& handler) override {
    inner_->async_fetch(at_least, handler);
  }

  const response_ptr inner_;
};

/// What a skip response answers to every question.
struct skip_response_exception : std::runtime_error {
  skip_response_exception() : runtime_error("skip_response encountered") {}
};

response_ptr make_buffered_response(boost::asio::io_context& owner, std::string body);
/// The interim "100 Continue".
response_ptr make_continue_response(boost::asio::io_context& owner);
/// Fills a place in the order of responses for which nothing is to be sent after all.
response_ptr make_skip_response(boost::asio::io_context& owner);

}  // namespace torv::http
