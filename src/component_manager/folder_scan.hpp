#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include "foundation/logging/logger.hpp"
#include "foundation/zu/upath.hpp"

namespace torv::master::auto_deploy {

/// What tells one state of an archive from the next. Whole seconds alone would miss an archive of
/// the same size that takes the place of another within the second.
struct FileInfo {
  std::uint64_t size;
  std::int64_t last_write_time;  // in nanoseconds since the epoch
  std::uint64_t inode;           // another for a file that is moved into the place of the last

  bool operator==(const FileInfo&) const = default;
};

FileInfo file_info(const struct stat& status);

/// The archives of a folder at one moment.
using folder_scan = std::map<zu::filesystem::upath, FileInfo>;

/// The regular files named *.zpk, links followed. Throws when the folder can't be listed.
folder_scan scan_folder(const zu::filesystem::upath& folder, const logging::logger& logger);

/// The path in double quotes, as the log shows a file that it complains of. A byte of no UTF-8
/// sequence is written \xHH.
std::string quoted_path(const zu::filesystem::upath& path);

struct folder_changes {
  std::vector<zu::filesystem::upath> to_deploy;
  std::vector<zu::filesystem::upath> to_remove;
};

/// Decides what each scan changes. An archive counts as removed only when two scans in a row miss
/// it, so that one which is replaced by deleting and copying goes on serving.
class scan_history {
 public:
  folder_changes advance(folder_scan scan);

  /// What the deployment of a file of the last scan read, in place of what the scan saw: the next
  /// scan compares with that. None has the next scan deploy the file again.
  void record(const zu::filesystem::upath& path, std::optional<FileInfo> read);

 private:
  std::map<zu::filesystem::upath, std::optional<FileInfo>> previous_scan_;
  std::vector<zu::filesystem::upath> pending_removals_;
};

}  // namespace torv::master::auto_deploy
