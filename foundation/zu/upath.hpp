#pragma once

#include <compare>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/zu/ustring.hpp"

namespace zu::filesystem {

/// A path that reads and writes itself as a `ustring`, without loss even where a file name is not
/// UTF-8. It converts to and from `std::filesystem::path`, whose functions do the work on disk.
class upath {
 public:
  using iterator = std::filesystem::path::iterator;

  upath() = default;
  upath(std::filesystem::path path) : path_(std::move(path)) {}
  explicit upath(const ustring& text) : path_(to_bytes(text)) {}

  operator const std::filesystem::path&() const { return path_; }

  ustring text() const { return from_bytes(path_.native()); }
  /// The bytes under which the file system knows the path.
  const std::string& native() const { return path_.native(); }
  const char* c_str() const { return path_.c_str(); }

  bool empty() const { return path_.empty(); }
  upath filename() const { return path_.filename(); }
  upath stem() const { return path_.stem(); }
  upath extension() const { return path_.extension(); }
  /// Empty once no parent is left, also for the root directory.
  upath parent_path() const;

  iterator begin() const { return path_.begin(); }
  iterator end() const { return path_.end(); }

  upath operator/(const std::filesystem::path& tail) const { return path_ / tail; }
  upath operator/(const ustring& tail) const { return path_ / to_bytes(tail); }

  bool operator==(const upath&) const = default;
  std::strong_ordering operator<=>(const upath&) const = default;

 private:
  std::filesystem::path path_;
};

/// Prints the path as it is, without quotes.
std::ostream& operator<<(std::ostream& out, const upath& path);

/// Throws when the file system can't tell.
bool exists(const upath& path);
upath get_current_path();

/// A standard file stream that opens a `upath`.
template <class Stream>
class path_stream : public Stream {
 public:
  explicit path_stream(const upath& path, std::ios_base::openmode mode = {})
      : Stream(path.native(), mode) {}
};

template <class Char>
using basic_ifstream = path_stream<std::basic_ifstream<Char>>;
template <class Char>
using basic_ofstream = path_stream<std::basic_ofstream<Char>>;

}  // namespace zu::filesystem
