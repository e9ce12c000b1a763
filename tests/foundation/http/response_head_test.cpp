/*
 * Builds heads one byte below, at and one byte above the limit and compares them byte for byte;
 * the reason phrase is the padding that sets the length, and a head that does not fit is replaced
 * by a fixed one.
 */
#include "foundation/http/detail/response_head.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace torv::http::detail {
namespace {

class named_response final : public empty_response {
 public:
  named_response(boost::asio::io_context& owner, std::string reason)
      : empty_response(owner), reason_(std::move(reason)) {}

  const char* reason_phrase() override { return reason_.c_str(); }

 private:
  const std::string reason_;
};

/// The lines of framing go in unchecked, and count towards the limit all the same.
TEST(ResponseHead, TakesAHeadOfUpTo4096BytesAndSendsA500ThatClosesInPlaceOfALongerOne) {
  const std::string fallback =
      "HTTP/1.1 500 Internal error\r\nContent-Length: 0\r\nConnection: Close\r\n\r\n";
  const std::string framing = "\r\nContent-Length: 0\r\nConnection: Keep-Alive\r\n\r\n";
  boost::asio::io_context io;
  response_head head;
  for (const std::size_t size : {4095, 4096, 4097}) {
    // For 4096 bytes the reason gets 4096 - 47 - 13 = 4036 letters: 47 bytes go to the framing and
    // 13 to the start of the status line.
    const std::string reason(size - framing.size() - std::string("HTTP/1.1 204 ").size(), 'x');
    named_response source(io, reason);
    const bool fits = head.build(source, persistence::keep_alive);
    const std::string bytes(static_cast<const char*>(head.bytes().data()), head.bytes().size());
    EXPECT_EQ(fits, size <= 4096) << size;
    EXPECT_EQ(bytes, fits ? "HTTP/1.1 204 " + reason + framing : fallback) << size;
  }
}

}  // namespace
}  // namespace torv::http::detail
