#include "src/component_manager/folder_scan.hpp"

#include <iomanip>
#include <sstream>
#include <utility>

#include <sys/stat.h>

#include "foundation/zu/ustring.hpp"

namespace torv::master::auto_deploy {

using zu::filesystem::upath;

folder_scan scan_folder(const upath& folder, const logging::logger& logger) {
  folder_scan scan;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      TORV_LOG(logger, progress) << "skipped non-zpk: " << quoted_path(entry.path());
    } else if (entry.path().extension() == ".zpk") {
      scan[entry.path()] = file_info(status);
    }
  }
  return scan;
}

FileInfo file_info(const struct stat& status) {
  const std::int64_t written =
      status.st_mtim.tv_sec * std::int64_t{1'000'000'000} + status.st_mtim.tv_nsec;
  return {static_cast<std::uint64_t>(status.st_size), written, status.st_ino};
}

std::string quoted_path(const upath& path) {
  std::ostringstream quoted;
  quoted << std::quoted(path.native(), '"', '&');
  // Bytes that no UTF-8 sequence holds come back from the conversion as lone surrogates.
  constexpr char hex[] = "0123456789ABCDEF";
  std::string escaped;
  zu::ustring valid;
  for (const char16_t c : zu::from_bytes(quoted.str())) {
    if (c < 0xDC80 || c > 0xDCFF) {
      valid += c;
      continue;
    }
    const unsigned byte = c - 0xDC00;
    escaped +=
        zu::to_bytes(std::exchange(valid, {})) + '\\' + 'x' + hex[byte / 16] + hex[byte % 16];
  }
  return escaped + zu::to_bytes(valid);
}

folder_changes scan_history::advance(folder_scan scan) {
  folder_changes changes;
  for (const auto& [path, info] : scan) {
    const auto before = previous_scan_.find(path);
    if (before == previous_scan_.end() || before->second != info) changes.to_deploy.push_back(path);
  }
  for (const upath& path : std::exchange(pending_removals_, {})) {
    if (!scan.contains(path)) changes.to_remove.push_back(path);
  }
  for (const auto& [path, info] : previous_scan_) {
    if (!scan.contains(path)) pending_removals_.push_back(path);
  }
  previous_scan_ = decltype(previous_scan_)(scan.begin(), scan.end());
  return changes;
}

void scan_history::record(const upath& path, std::optional<FileInfo> read) {
  previous_scan_[path] = read;
}

}  // namespace torv::master::auto_deploy
