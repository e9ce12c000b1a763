#pragma once

#include <array>
#include <string_view>

#include "foundation/http/response.hpp"

namespace torv::http::detail {

/// What a head says about the connection; an interim response says nothing.
enum class persistence { unstated, keep_alive, close };

/// Room for the head of one response at a time.
class response_head {
 public:
  // Not defaulted, so that no initialisation zeroes the storage.
  response_head() {}  // NOLINT(modernize-use-equals-default)

  /// A response without a length is announced as chunked where the connection is kept. False when
  /// the head does not fit; the bytes are then those of a 500 without a body that closes.
  bool build(response& source, persistence connection);

  boost::asio::const_buffer bytes() const { return {storage_.data(), size_}; }

 private:
  template <class... Pieces>
  void append_line(const Pieces&... pieces);
  void append(std::string_view text) {
    overflowed_ |= text.size() > limit - size_;
    if (!overflowed_) size_ += text.copy(storage_.data() + size_, text.size());
  }

  static constexpr std::size_t limit = 4096;
  /// Room beyond the limit for the most that the lines of framing take, which are put in place
  /// before they are checked.
  static constexpr std::size_t framing_room = 128;

  std::size_t size_ = 0;
  bool overflowed_ = false;
  std::array<char, limit + framing_room> storage_;
};

}  // namespace torv::http::detail
