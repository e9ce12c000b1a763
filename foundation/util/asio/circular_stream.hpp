#pragma once

#include <array>
#include <cstddef>

#include "foundation/util/asio/no_copy_stream.hpp"

namespace torv::util::asio {

/// A ring of 16 KiB with the prepare, commit, data and consume of an Asio stream buffer. An area
/// that wraps round the end comes as two buffers. It has no lock.
///
/// Going beyond the free space, the prepared area or the data throws `std::invalid_argument`.
/// Inline, since a stream buffer calls it several times a round, each for a few instructions.
class basic_circular_stream {
 public:
  static constexpr std::size_t capacity = 16384;

  // Not defaulted, so that no initialisation zeroes the storage.
  basic_circular_stream() {}  // NOLINT(modernize-use-equals-default)
  basic_circular_stream(const basic_circular_stream&) = delete;
  basic_circular_stream& operator=(const basic_circular_stream&) = delete;

  std::size_t size() const { return size_; }
  std::size_t free_space() const { return capacity - size_; }

  /// Abandons an area that was prepared before.
  mutable_buffers prepare(std::size_t count) {
    if (count > free_space()) refuse("prepare count exceeds available space");
    prepared_ = count;
    return area<mutable_buffers>(storage_, (first_ + size_) % capacity, count);
  }

  void commit(std::size_t count) {
    if (count > prepared_) refuse("commit count exceeds prepared count");
    prepared_ -= count;
    size_ += count;
  }

  const_buffers data() const {
    return size_ == 0 ? const_buffers() : area<const_buffers>(storage_, first_, size_);
  }

  void consume(std::size_t count) {
    if (count > size_) refuse("consume count exceeds data size");
    first_ = (first_ + count) % capacity;
    size_ -= count;
  }

 private:
  template <class Buffers>
  static Buffers area(auto& storage, std::size_t from, std::size_t count) {
    const std::size_t until_end = capacity - from;
    if (count <= until_end) return {{storage.data() + from, count}};
    return {{storage.data() + from, until_end}, {storage.data(), count - until_end}};
  }

  [[noreturn]] static void refuse(const char* complaint);

  std::size_t first_ = 0;
  std::size_t size_ = 0;
  std::size_t prepared_ = 0;
  std::array<char, capacity> storage_;
};

}  // namespace torv::util::asio
