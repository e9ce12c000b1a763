/*
 * Supplies the bodies of the simple responses and the factories for those without a public class.
 * A reader fetches a view of the unread bytes, which lie in the response itself, then calls
 * consume() to move past them; until then a fetch shows the same bytes again. The handler runs
 * inside async_fetch_impl(), and an eof error tells it that the body has ended.
 */
#include "foundation/http/response.hpp"

#include <limits>

#include <boost/asio/error.hpp>

namespace torv::http {
namespace {

using util::asio::fetch_handler;

class continue_response final : public empty_response {
 public:
  using empty_response::empty_response;

  unsigned status_code() override { return 100; }
  const char* reason_phrase() override { return "Continue"; }
  // A 1xx response must not carry Content-Length, so none replaces the base's 0.
  boost::optional<std::size_t> content_length() override { return boost::none; }
};

// Its overrides throw, so whoever starts to send it learns from the exception that there is
// nothing to send; connection_disposition() still answers.
class skip_response final : public response {
 public:
  explicit skip_response(boost::asio::io_context& owner) : response(owner) {}

  unsigned status_code() override { refuse(); }
  const char* reason_phrase() override { refuse(); }
  boost::optional<std::size_t> content_length() override { refuse(); }
  void visit_headers(const header_visitor&) override { refuse(); }
  void consume(std::size_t) override { refuse(); }
  boost::optional<std::size_t> max_size() override { refuse(); }

 private:
  void async_fetch_impl(std::size_t, const fetch_handler&) override { refuse(); }

  [[noreturn]] static void refuse() { BOOST_THROW_EXCEPTION(skip_response_exception()); }
};

}  // namespace

void empty_response::async_fetch_impl(std::size_t, const fetch_handler& handler) {
  handler(boost::asio::error::eof, {});
}

boost::optional<std::size_t> buffered_response::max_size() {
  return std::numeric_limits<std::size_t>::max();
}

void buffered_response::async_fetch_impl(std::size_t at_least, const fetch_handler& handler) {
  // With 5 bytes, at_least 1 yields all 5; after consume(3), at_least 3 yields eof although 2 are
  // left.
  if (unread_.size() < at_least) return handler(boost::asio::error::eof, {});
  handler({}, {unread_});
}

response_ptr make_buffered_response(boost::asio::io_context& owner, std::string body) {
  return util::make_intrusive<buffered_response>(owner, std::move(body));
}

response_ptr make_continue_response(boost::asio::io_context& owner) {
  return util::make_intrusive<continue_response>(owner);
}

response_ptr make_skip_response(boost::asio::io_context& owner) {
  return util::make_intrusive<skip_response>(owner);
}

}  // namespace torv::http
