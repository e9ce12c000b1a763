#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/system/error_code.hpp>

namespace torv::http::detail {

/// Where a reader stands in a chunked body, up to and including the size line of the last chunk.
/// It keeps no bytes, so it does not matter in what pieces they come.
class chunk_position {
 public:
  /// The number of data bytes that come next.
  std::uint64_t data_left() const { return state_ == state::data ? size_ : 0; }
  bool at_end() const { return state_ == state::end; }
  /// `broken_pipe` for bad syntax, `invalid_argument` for a size line that does not end.
  boost::system::error_code error() const;
  bool is_final() const { return state_ >= state::end; }

  void pass_data(std::size_t count);
  void pass_framing(char c);

 private:
  enum class state {
    size_start,
    size,
    extension,
    size_lf,
    data,
    data_cr,
    data_lf,
    end,
    malformed,
    too_long
  };

  state after(char c);
  state after_digit(char c);

  state state_ = state::size_start;
  std::uint64_t size_ = 0;
  std::size_t line_length_ = 0;
};

/// The same for the trailer behind the last chunk: any lines, and then an empty one.
class trailer_position {
 public:
  bool at_end() const { return state_ == state::end; }
  bool is_final() const { return state_ >= state::end; }

  void pass(char c);

 private:
  enum class state { line_start, line, line_lf, last_lf, end, malformed };

  state state_ = state::line_start;
};

}  // namespace torv::http::detail
