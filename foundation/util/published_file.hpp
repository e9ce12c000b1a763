#pragma once

#include <string>

#include "foundation/zu/file_descriptor.hpp"

namespace torv::util {

/// A file of one line that exists for as long as this object does. It appears whole or not at all,
/// and its folder is created when it is missing.
class published_file {
 public:
  enum class if_in_use { replace, fail };

  /// A file is in use while its publisher lives; what a killed one has left is always replaced.
  /// Throws an error that names the file.
  published_file(zu::filesystem::upath path, const std::string& line,
                 if_in_use policy = if_in_use::replace);
  published_file(const published_file&) = delete;
  published_file& operator=(const published_file&) = delete;
  /// Leaves the file alone when a successor has put its own there.
  ~published_file();

  /// Removes what a publisher that has died may have left: the file, or an unfinished one.
  static void remove_leftovers(const zu::filesystem::upath& path);

 private:
  const zu::filesystem::upath path_;
  zu::file_descriptor file_;  // holds the lock that marks it as in use
};

}  // namespace torv::util
