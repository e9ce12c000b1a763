#pragma once

#include <optional>
#include <string>

#include "foundation/util/published_file.hpp"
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

/// A temporary folder that leaves a note of itself in the folder `notes`, if one is given, for as
/// long as it exists: it goes first, then its note. What a process that was killed has left can
/// thus be found, and removed by `remove_noted_directories`.
class noted_directory {
 public:
  /// Throws when the folder or its note can't be made.
  noted_directory(const std::string& prefix, const zu::filesystem::upath& parent,
                  const std::optional<zu::filesystem::upath>& notes);
  ~noted_directory() { folder_.reset(); }

  const zu::filesystem::upath& path() const { return folder_->path(); }

 private:
  std::optional<temporary_directory> folder_;
  std::optional<published_file> note_;
};

/// Removes the folders named `prefix` and six characters that the notes in `notes` name, and the
/// notes. Only for a process that holds what keeps any other that notes there from running, such
/// as a pid file: the folders are then those of a process that has ended. Never fails: what can't
/// be removed stays.
void remove_noted_directories(const zu::filesystem::upath& notes, const std::string& prefix);

}  // namespace torv::util::filesystem
