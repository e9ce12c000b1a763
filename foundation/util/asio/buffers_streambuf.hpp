#pragma once

#include <streambuf>

#include "foundation/util/asio/no_copy_stream.hpp"

namespace torv::util::asio {

/// Reads fetched buffers in place through the standard stream interface. They must outlive it.
class basic_buffers_streambuf : public std::streambuf {
 public:
  explicit basic_buffers_streambuf(const const_buffers& buffers);

  /// The number of bytes read so far.
  std::size_t position() const;

 protected:
  int_type underflow() override;
  /// Tells the read position, and can't change it.
  pos_type seekoff(off_type offset, std::ios_base::seekdir from,
                   std::ios_base::openmode which) override;

 private:
  const_buffers::const_iterator next_;
  const_buffers::const_iterator end_;
  std::size_t passed_ = 0;  // the bytes of the buffers before the current one
};

}  // namespace torv::util::asio
