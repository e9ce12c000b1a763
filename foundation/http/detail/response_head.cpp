#include "foundation/http/detail/response_head.hpp"

#include <charconv>

namespace torv::http::detail {
namespace {

constexpr std::string_view fallback =
    "HTTP/1.1 500 Internal error\r\nContent-Length: 0\r\nConnection: Close\r\n\r\n";

}  // namespace

template <class... Pieces>
void response_head::append_line(const Pieces&... pieces) {
  (append(pieces), ...);
  append("\r\n");
}

void response_head::append(std::string_view text) {
  overflowed_ |= text.size() > storage_.size() - size_;
  if (!overflowed_) size_ += text.copy(storage_.data() + size_, text.size());
}

void response_head::append(std::size_t number) {
  std::array<char, 20> digits;
  append({digits.begin(), std::to_chars(digits.begin(), digits.end(), number).ptr});
}

bool response_head::build(response& source, persistence connection) {
  size_ = 0;
  overflowed_ = false;
  const unsigned status = source.status_code();
  const boost::optional<std::size_t> length = source.content_length();

  append_line("HTTP/1.1 ", status, " ", source.reason_phrase());
  source.visit_headers(
      [this](const char* name, const char* value) { append_line(name, ": ", value); });
  if (length && status != 100) append_line("Content-Length: ", *length);
  if (connection == persistence::close) append_line("Connection: Close");
  if (connection == persistence::keep_alive) {
    append_line("Connection: Keep-Alive");
    if (!length) append_line("Transfer-Encoding: chunked");
  }
  append_line();

  if (overflowed_) size_ = fallback.copy(storage_.data(), fallback.size());
  return !overflowed_;
}

}  // namespace torv::http::detail
