#include "foundation/http/detail/chunk_grammar.hpp"

#include <charconv>

#include <boost/asio/error.hpp>

namespace torv::http::detail {
namespace {

constexpr std::size_t max_line_length = 16384;

}  // namespace

boost::system::error_code chunk_position::error() const {
  if (state_ == state::malformed) return boost::asio::error::broken_pipe;
  if (state_ == state::too_long) return boost::asio::error::invalid_argument;
  return {};
}

void chunk_position::pass_data(std::size_t count) {
  size_ -= count;
  line_length_ = 0;
  if (size_ == 0) state_ = state::data_cr;
}

void chunk_position::pass_framing(char c) {
  state_ = ++line_length_ > max_line_length ? state::too_long : after(c);
}

chunk_position::state chunk_position::after(char c) {
  switch (state_) {
    case state::size_start: return after_digit(c);
    case state::size:
      if (c == ';') return state::extension;
      return c == '\r' ? state::size_lf : after_digit(c);
    case state::extension:
      if (c == '\n') return state::malformed;  // other parsers would end the line here
      return c == '\r' ? state::size_lf : state::extension;
    case state::size_lf:
      if (c != '\n') return state::malformed;
      return size_ == 0 ? state::end : state::data;
    case state::data_cr: return c == '\r' ? state::data_lf : state::malformed;
    case state::data_lf: return c == '\n' ? state::size_start : state::malformed;
    default: return state_;
  }
}

chunk_position::state chunk_position::after_digit(char c) {
  unsigned digit = 0;
  const bool is_digit = std::from_chars(&c, &c + 1, digit, 16).ec == std::errc();
  if (!is_digit || size_ >> 60 != 0) return state::malformed;
  size_ = size_ * 16 + digit;
  return state::size;
}

void trailer_position::pass(char c) {
  const bool lf_is_due = state_ == state::line_lf || state_ == state::last_lf;
  if (lf_is_due != (c == '\n')) {
    state_ = state::malformed;
  } else if (lf_is_due) {
    state_ = state_ == state::last_lf ? state::end : state::line_start;
  } else if (c == '\r') {
    state_ = state_ == state::line_start ? state::last_lf : state::line_lf;
  } else {
    state_ = state::line;
  }
}

}  // namespace torv::http::detail
