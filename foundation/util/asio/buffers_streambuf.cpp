#include "foundation/util/asio/buffers_streambuf.hpp"

namespace torv::util::asio {

basic_buffers_streambuf::basic_buffers_streambuf(const const_buffers& buffers)
    : next_(buffers.begin()), end_(buffers.end()) {}

std::size_t basic_buffers_streambuf::position() const {
  return passed_ + static_cast<std::size_t>(gptr() - eback());
}

basic_buffers_streambuf::int_type basic_buffers_streambuf::underflow() {
  while (gptr() == egptr()) {
    if (next_ == end_) return traits_type::eof();
    passed_ = position();
    // The get area is never written through.
    char* const data = static_cast<char*>(const_cast<void*>(next_->data()));
    setg(data, data, data + next_->size());
    ++next_;
  }
  return traits_type::to_int_type(*gptr());
}

basic_buffers_streambuf::pos_type basic_buffers_streambuf::seekoff(off_type offset,
                                                                   std::ios_base::seekdir from,
                                                                   std::ios_base::openmode which) {
  const bool is_query = offset == 0 && from == std::ios_base::cur && which == std::ios_base::in;
  return is_query ? static_cast<off_type>(position()) : off_type(-1);
}

}  // namespace torv::util::asio
