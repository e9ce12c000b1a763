#pragma once

#include <string>

#include "foundation/zu/upath.hpp"

namespace torv::util::filesystem {

/// The absolute form of `path`, links resolved and without a trailing separator. Its last elements
/// need not exist yet. Throws when the file system refuses.
zu::filesystem::upath canonicalize(const zu::filesystem::upath& path);

/// Removes a file or a tree, read-only folders included, and never follows a link. A tree of any
/// depth takes no more than a score of descriptors. True when nothing is left.
bool force_remove_all(const zu::filesystem::upath& path) noexcept;

/// A fresh folder of mode 0700 that is removed, with all it holds, by the destructor.
class temporary_directory {
 public:
  /// Its name is `prefix` and six random characters. Throws when it can't be made.
  explicit temporary_directory(
      const std::string& prefix = "zeb-",
      const zu::filesystem::upath& parent = std::filesystem::temp_directory_path());
  temporary_directory(const temporary_directory&) = delete;
  temporary_directory& operator=(const temporary_directory&) = delete;
  ~temporary_directory() { force_remove_all(path_); }

  const zu::filesystem::upath& path() const { return path_; }

 private:
  zu::filesystem::upath path_;
};

}  // namespace torv::util::filesystem
