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

/// Room for the most that the status code and the lines of framing take.
constexpr std::size_t framing_room = 128;

}  // namespace

template <class... Pieces>
void response_head::append_line(const Pieces&... pieces) {
  (append(pieces), ...);
  append("\r\n");
}

bool response_head::build(response& source, persistence connection) {
  size_ = 0;
  overflowed_ = false;
  const unsigned status = source.status_code();
  const boost::optional<std::size_t> length = source.content_length();

  // What is known of the head's size is put together in one go, and what is not is checked.
  std::array<char, framing_room> known;
  append({known.data(), put(put(put(known.data(), "HTTP/1.1 "), status), " ")});
  append_line(source.reason_phrase());
  source.visit_headers(
      [this](const char* name, const char* value) { append_line(name, ": ", value); });

  char* out = known.data();
  if (length && status != 100) out = put(put(put(out, "Content-Length: "), *length), "\r\n");
  if (connection == persistence::close) out = put(out, "Connection: Close\r\n");
  if (connection == persistence::keep_alive) {
    out = put(out, "Connection: Keep-Alive\r\n");
    if (!length) out = put(out, "Transfer-Encoding: chunked\r\n");
  }
  append({known.data(), put(out, "\r\n")});

  if (overflowed_) size_ = fallback.copy(storage_.data(), fallback.size());
  return !overflowed_;
}

}  // namespace torv::http::detail
