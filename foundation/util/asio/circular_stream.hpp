#pragma once

#include <array>
#include <cstddef>

#include "foundation/util/asio/no_copy_stream.hpp"

namespace torv::util::asio {

/// A ring of 16 KiB with the prepare, commit, data and consume of an Asio stream buffer. An area
/// that wraps round the end comes as two buffers. It has no lock.
///
/// Going beyond the free space, the prepared area or the data throws `std::invalid_argument`.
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
  mutable_buffers prepare(std::size_t count);
  void commit(std::size_t count);

  const_buffers data() const;
  void consume(std::size_t count);

 private:
  std::size_t first_ = 0;
  std::size_t size_ = 0;
  std::size_t prepared_ = 0;
  std::array<char, capacity> storage_;
};

}  // namespace torv::util::asio
