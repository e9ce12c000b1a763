/*
 * Formats a response's status line, headers and framing lines into one fixed buffer. Text from the
 * response goes through a checked append, which keeps size_ within limit, while the framing lines
 * go unchecked into the room beyond it. The test at the end covers both, and a head that is too
 * long is replaced whole by the fallback.
 */
#include "foundation/http/detail/response_head.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace torv::http::detail {
namespace {

constexpr std::string_view fallback =
    "HTTP/1.1 500 Internal error\r\nContent-Length: 0\r\nConnection: Close\r\n\r\n";

/// Each piece of a line that is known to fit.
inline char* put(char* out, std::string_view text) {
  return std::copy(text.begin(), text.end(), out);
}

inline char* put(char* out, std::size_t number) {
  return std::to_chars(out, out + std::numeric_limits<std::size_t>::digits10 + 1, number).ptr;
}

}  // namespace

template <class... Pieces>
void response_head::append_line(const Pieces&... pieces) {
  (append(pieces), ...);
  append("\r\n");
}

bool response_head::build(response& source, persistence connection) {
  const unsigned status = source.status_code();
  const boost::optional<std::size_t> length = source.content_length();

  // What is known of the head's size is put in place at once, and only what is not is checked.
  size_ = put(put(put(storage_.data(), "HTTP/1.1 "), status), " ") - storage_.data();
  overflowed_ = false;
  append_line(source.reason_phrase());
  source.visit_headers(
      [this](const char* name, const char* value) { append_line(name, ": ", value); });

  // With a 64-bit size at most 64 bytes follow: 38 for a Content-Length of 20 digits, 24 for
  // Keep-Alive and 2 for the blank line. From a size_ of 4096 they end at 4160, within the 4224 of
  // storage.
  char* out = storage_.data() + size_;
  if (length && status != 100) out = put(put(put(out, "Content-Length: "), *length), "\r\n");
  if (connection == persistence::close) out = put(out, "Connection: Close\r\n");
  if (connection == persistence::keep_alive) {
    out = put(out, "Connection: Keep-Alive\r\n");
    if (!length) out = put(out, "Transfer-Encoding: chunked\r\n");
  }
  out = put(out, "\r\n");
  overflowed_ |= static_cast<std::size_t>(out - storage_.data()) > limit;

  size_ = overflowed_ ? fallback.copy(storage_.data(), fallback.size()) : out - storage_.data();
  return !overflowed_;
}

}  // namespace torv::http::detail
