#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string_view>

#include "foundation/zu/file_descriptor.hpp"

namespace torv::rotatelogs {

/// A log file that moves into an archive folder, between two lines, whenever it has reached a size.
/// The archives of main.log are main.000001.log, main.000002.log and so on; no other file in that
/// folder is touched.
class RotatingLog {
 public:
  /// A size of 0 sets no limit. Throws when the log can't be opened.
  RotatingLog(std::filesystem::path log, std::filesystem::path archive_folder,
              std::uint64_t rotation_size, std::uint64_t archive_max_size);

  /// `bytes` may end in the middle of a line. A failure is reported on standard error and ends
  /// nothing: a log that can't be archived goes on growing, and a full disk may have room again.
  void append(std::string_view bytes);

 private:
  void open();
  void rotate();
  std::filesystem::path archive_path(std::uint64_t number) const;
  std::map<std::uint64_t, std::filesystem::path> list_archives() const;
  void delete_oldest_archives() const;

  const std::filesystem::path log_;
  const std::filesystem::path archive_folder_;
  const std::uint64_t rotation_size_;
  const std::uint64_t archive_max_size_;
  zu::file_descriptor file_;
  std::uint64_t room_ = 0;  // the bytes until the next rotation is due
};

}  // namespace torv::rotatelogs
