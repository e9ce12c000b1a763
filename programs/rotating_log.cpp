#include "programs/rotating_log.hpp"

#include <algorithm>
#include <iostream>

#include <fcntl.h>

#include "foundation/util/text.hpp"

namespace torv::rotatelogs {
namespace {

namespace fs = std::filesystem;

void attempt(const auto& action) {
  try {
    action();
  } catch (const std::exception& error) {
    std::cerr << "zeb_rotatelogs: " << error.what() << std::endl;
  }
}

void move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  fs::copy_file(from, to);  // the archive may be on another file system
  fs::remove(from);
}

}  // namespace

RotatingLog::RotatingLog(fs::path log, fs::path archive_folder, std::uint64_t rotation_size,
                         std::uint64_t archive_max_size)
    : log_(std::move(log)),
      archive_folder_(std::move(archive_folder)),
      rotation_size_(rotation_size == 0 ? UINT64_MAX : rotation_size),
      archive_max_size_(archive_max_size) {
  open();
  room_ = rotation_size_ - std::min(fs::file_size(log_), rotation_size_);
}

void RotatingLog::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // The end of the line with which the log reaches its size, if it is among these bytes.
    const std::size_t line_feed = bytes.find('\n', room_ == 0 ? 0 : room_ - 1);
    const bool is_full = line_feed != std::string_view::npos;
    const std::string_view piece = is_full ? bytes.substr(0, line_feed + 1) : bytes;
    attempt([&] {
      if (!file_) open();
      file_.write_all(piece);
    });
    bytes.remove_prefix(piece.size());
    room_ = is_full ? rotation_size_ : room_ - std::min(piece.size(), room_);
    if (is_full) attempt([&] { rotate(); });
  }
}

void RotatingLog::open() { file_ = zu::file_descriptor::open(log_, O_WRONLY | O_CREAT | O_APPEND); }

void RotatingLog::rotate() {
  file_.close();
  fs::create_directories(archive_folder_);
  const auto archives = list_archives();
  move_file(log_, archive_path(archives.empty() ? 1 : archives.rbegin()->first + 1));
  if (archive_max_size_ != 0) delete_oldest_archives();
  open();
}

fs::path RotatingLog::archive_path(std::uint64_t number) const {
  std::string digits = std::to_string(number);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return archive_folder_ / (log_.stem().native() + '.' + digits + log_.extension().native());
}

std::map<std::uint64_t, fs::path> RotatingLog::list_archives() const {
  const std::size_t prefix = log_.stem().native().size() + 1;
  const std::size_t suffix = log_.extension().native().size();
  std::map<std::uint64_t, fs::path> archives;
  for (const fs::directory_entry& entry : fs::directory_iterator(archive_folder_)) {
    const std::string name = entry.path().filename();
    if (name.size() <= prefix + suffix) continue;
    const auto number =
        util::parse_number<std::uint64_t>(name.substr(prefix, name.size() - prefix - suffix));
    if (number && entry.path() == archive_path(*number)) archives[*number] = entry.path();
  }
  return archives;
}

void RotatingLog::delete_oldest_archives() const {
  const auto archives = list_archives();
  std::uint64_t total = 0;
  for (auto newest = archives.rbegin(); newest != archives.rend(); ++newest) {
    total += fs::file_size(newest->second);
    if (total > archive_max_size_) fs::remove(newest->second);
  }
}

}  // namespace torv::rotatelogs
