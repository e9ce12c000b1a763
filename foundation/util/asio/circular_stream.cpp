#include "foundation/util/asio/circular_stream.hpp"

#include <stdexcept>

namespace torv::util::asio {
namespace {

template <class Buffers>
Buffers get_buffers(auto& storage, std::size_t from, std::size_t count) {
  const std::size_t until_end = storage.size() - from;
  if (count <= until_end) return {{storage.data() + from, count}};
  return {{storage.data() + from, until_end}, {storage.data(), count - until_end}};
}

}  // namespace

mutable_buffers basic_circular_stream::prepare(std::size_t count) {
  if (count > free_space()) {
    BOOST_THROW_EXCEPTION(std::invalid_argument("prepare count exceeds available space"));
  }
  prepared_ = count;
  return get_buffers<mutable_buffers>(storage_, (first_ + size_) % capacity, count);
}

void basic_circular_stream::commit(std::size_t count) {
  if (count > prepared_) {
    BOOST_THROW_EXCEPTION(std::invalid_argument("commit count exceeds prepared count"));
  }
  prepared_ -= count;
  size_ += count;
}

const_buffers basic_circular_stream::data() const {
  return size_ == 0 ? const_buffers() : get_buffers<const_buffers>(storage_, first_, size_);
}

void basic_circular_stream::consume(std::size_t count) {
  if (count > size_) {
    BOOST_THROW_EXCEPTION(std::invalid_argument("consume count exceeds data size"));
  }
  first_ = (first_ + count) % capacity;
  size_ -= count;
}

}  // namespace torv::util::asio
