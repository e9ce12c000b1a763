#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include <boost/system/error_code.hpp>

#include "foundation/zu/upath.hpp"

namespace zu {

/// Owns one open descriptor, or none.
class file_descriptor {
 public:
  file_descriptor() = default;
  explicit file_descriptor(int descriptor) : descriptor_(descriptor) {}
  file_descriptor(file_descriptor&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)) {}
  file_descriptor& operator=(file_descriptor&& other) noexcept;
  ~file_descriptor() { close(); }

  /// Opens `path` with the flags of open(2), close-on-exec. Throws an error that names the path.
  static file_descriptor open(const filesystem::upath& path, int flags, unsigned mode = 0666);

  explicit operator bool() const { return descriptor_ >= 0; }
  int get() const { return descriptor_; }
  void close() noexcept;

  /// Whether `path` still leads to the open file, and not to one that has taken its place.
  bool is_named(const filesystem::upath& path) const noexcept;

  /// Blocks until something has been read; 0 at the end of the input. Throws on an error.
  std::size_t read_some(void* data, std::size_t size) const;
  /// Reads `size` bytes from `offset` on, fewer only at the end of the file, and leaves the file's
  /// position be. On an error, `ec` says what, and the count is of those read before it.
  std::size_t read_at(void* data, std::size_t size, std::uint64_t offset,
                      boost::system::error_code& ec) const;
  /// Blocks until all of `bytes` has been written. Throws on an error.
  void write_all(std::string_view bytes) const;

 private:
  int descriptor_ = -1;
};

}  // namespace zu
