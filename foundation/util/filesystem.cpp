#include "foundation/util/filesystem.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "foundation/zu/diag.hpp"
#include "foundation/zu/file_descriptor.hpp"

namespace torv::util::filesystem {
namespace {

namespace fs = std::filesystem;

/// A removal keeps this many folders open above the one it empties, and reads each of them once.
/// One further up is closed on the way down, then opened again through ".." and read from its
/// start. So however deep the tree, a removal holds no more descriptors than these and two.
constexpr std::size_t folders_kept_open = 16;

void check(bool done, std::string_view what) {
  if (!done) zu::diag::throw_errno(what);
}

struct folder_id {
  dev_t device;
  ino_t inode;
  bool operator==(const folder_id&) const = default;
};

/// Its owner may read, write and search it, as emptying it takes.
mode_t with_owner_rights(mode_t mode) { return (mode & 07777) | S_IRWXU; }

int open_in(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/// One folder of a tree that is being removed, read from its first entry.
class open_folder {
 public:
  /// `name` in the folder `parent`, never through a link. Its owner gets every right on it.
  open_folder(int parent, const char* name) {
    int descriptor = open_in(parent, name);
    if (descriptor < 0 && errno == EACCES) {
      // With AT_SYMLINK_NOFOLLOW, a link that has taken the folder's place is refused.
      struct stat status {};
      if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
        ::fchmodat(parent, name, with_owner_rights(status.st_mode), AT_SYMLINK_NOFOLLOW);
      }
      descriptor = open_in(parent, name);
    }
    check(descriptor >= 0, "open");
    stream_.reset(::fdopendir(descriptor));
    if (!stream_) ::close(descriptor);
    check(stream_ != nullptr, "fdopendir");

    struct stat status {};
    check(::fstat(descriptor, &status) == 0, "fstat");
    id_ = {status.st_dev, status.st_ino};
    if ((status.st_mode & S_IRWXU) != S_IRWXU)
      ::fchmod(descriptor, with_owner_rights(status.st_mode));
  }

  int descriptor() const { return ::dirfd(stream_.get()); }
  folder_id id() const { return id_; }

  /// The next entry other than "." and "..", or null at the end. It lasts until the next call.
  const dirent* next() {
    for (;;) {
      errno = 0;
      const dirent* const entry = ::readdir(stream_.get());
      if (!entry) {
        check(errno == 0, "readdir");
        return nullptr;
      }
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") return entry;
    }
  }

 private:
  std::unique_ptr<DIR, int (*)(DIR*)> stream_{nullptr, ::closedir};
  folder_id id_{};
};

/// Whether `name` in `folder` is gone: a file or a link at once, a folder if it was empty.
bool remove_entry(int folder, const char* name, unsigned char type) {
  if (type != DT_DIR) {
    if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT) return true;
    check(errno == EISDIR, "unlink");
  }
  if (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  check(errno == ENOTEMPTY || errno == EEXIST, "rmdir");
  return false;
}

/// Removes the folder `name` in `parent` and all it holds, depth first. It goes down by name and
/// back up by "..", and keeps the way down as names, not as descriptors.
void remove_folder(int parent, const std::string& name) {
  struct level {
    std::string name;  // in the level above
    folder_id id;
    std::optional<open_folder> folder;  // near the level being emptied
  };
  std::vector<level> levels;
  open_folder top(parent, name.c_str());
  levels.push_back({name, top.id(), std::move(top)});

  for (;;) {
    open_folder& current = *levels.back().folder;
    const dirent* entry = current.next();
    while (entry && remove_entry(current.descriptor(), entry->d_name, entry->d_type)) {
      entry = current.next();
    }
    if (entry) {
      std::string full = entry->d_name;
      if (levels.size() > folders_kept_open) {
        levels[levels.size() - folders_kept_open - 1].folder.reset();
      }
      open_folder below(current.descriptor(), full.c_str());
      const folder_id id = below.id();
      levels.push_back({std::move(full), id, std::move(below)});
      continue;
    }

    // Empty: remove it from the level above, which is opened again if it was closed.
    const std::string emptied = std::move(levels.back().name);
    if (levels.size() == 1) {
      levels.clear();
      check(remove_entry(parent, emptied.c_str(), DT_DIR), "rmdir");
      return;
    }
    level& above = levels[levels.size() - 2];
    if (!above.folder) {
      above.folder.emplace(current.descriptor(), "..");
      // Should the tree have been moved meanwhile, what lies above it now is not ours to remove.
      if (above.folder->id() != above.id) throw std::runtime_error("the tree moved");
    }
    levels.pop_back();
    check(remove_entry(above.folder->descriptor(), emptied.c_str(), DT_DIR), "rmdir");
  }
}

/// The note of a folder bears its name and holds its birth, then its path.
constexpr std::string_view note_suffix = ".folder";

/// What tells a folder from another that has since taken its name, even where the file system has
/// given the new one the old one's inode: the time of its birth, where the file system keeps it.
struct folder_birth {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const folder_birth&) const = default;
};

/// Of a folder that our user owns, never of a link.
std::optional<folder_birth> birth_of_our_folder(const fs::path& folder) {
  struct statx status {};
  const unsigned wanted = STATX_TYPE | STATX_UID | STATX_INO | STATX_BTIME;
  if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, wanted, &status) != 0 ||
      !S_ISDIR(status.stx_mode) || status.stx_uid != ::geteuid()) {
    return std::nullopt;
  }
  folder_birth birth{makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
  if (status.stx_mask & STATX_BTIME) {
    birth.seconds = status.stx_btime.tv_sec;
    birth.nanoseconds = status.stx_btime.tv_nsec;
  }
  return birth;
}

std::string note_of(const fs::path& folder) {
  const auto birth = birth_of_our_folder(folder);
  if (!birth) throw std::runtime_error("cannot note '" + folder.native() + "'");
  return std::to_string(birth->device) + ' ' + std::to_string(birth->inode) + ' ' +
         std::to_string(birth->seconds) + ' ' + std::to_string(birth->nanoseconds) + ' ' +
         folder.native();
}

/// The folder that the note names, if it is still the folder noted. This keeps out what has taken
/// its place since, a link or another folder even of the same name, and what is not ours. It can't
/// keep out a folder of ours that a note names falsely, which only someone who can write the notes
/// could do, nor one that our own user moves into place between this check and the removal.
std::optional<fs::path> noted_folder(const fs::path& note, const std::string& prefix) {
  std::ifstream file(note);
  folder_birth noted;
  std::string path;
  if (!(file >> noted.device >> noted.inode >> noted.seconds >> noted.nanoseconds) ||
      !std::getline(file >> std::ws, path)) {
    return std::nullopt;
  }
  const fs::path folder = path;
  const std::string name = folder.filename();
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix) ||
      note.filename().native() != name + std::string(note_suffix) ||
      birth_of_our_folder(folder) != noted) {
    return std::nullopt;
  }
  return folder;
}

}  // namespace

zu::filesystem::upath canonicalize(const zu::filesystem::upath& path) {
  // Twice: a ".." after an element that does not exist may lead back to a link.
  const fs::path canonical = fs::weakly_canonical(fs::weakly_canonical(fs::absolute(path)));
  return canonical.has_filename() ? canonical : canonical.parent_path();
}

bool force_remove_all(const zu::filesystem::upath& path) noexcept {
  try {
    // The last element is removed, never followed; those before it lead where they lead.
    const fs::path& given = path;
    const fs::path target = given.has_filename() ? given : given.parent_path();
    const std::string name = target.filename();
    if (name.empty()) return false;
    const fs::path above = target.parent_path();
    const zu::file_descriptor parent(
        ::open(above.empty() ? "." : above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return errno == ENOENT || errno == ENOTDIR;

    struct stat status {};
    if (::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT;
    }
    if (!S_ISDIR(status.st_mode)) return remove_entry(parent.get(), name.c_str(), DT_UNKNOWN);
    remove_folder(parent.get(), name);
    return true;
  } catch (...) {
    return false;
  }
}

temporary_directory::temporary_directory(const std::string& prefix,
                                         const zu::filesystem::upath& parent) {
  const std::string what = "cannot create a folder in '" + parent.native() + "'";
  std::string name = (canonicalize(parent) / (prefix + "XXXXXX")).native();
  if (!::mkdtemp(name.data())) zu::diag::throw_errno(what);
  path_ = fs::path(name);
}

noted_directory::noted_directory(const std::string& prefix, const zu::filesystem::upath& parent,
                                 const std::optional<zu::filesystem::upath>& notes)
    : folder_(std::in_place, prefix, parent) {
  if (!notes) return;
  const fs::path& folder = folder_->path();
  note_.emplace(*notes / (folder.filename().native() + std::string(note_suffix)), note_of(folder));
}

void remove_noted_directories(const zu::filesystem::upath& notes, const std::string& prefix) {
  std::error_code ignored;
  for (fs::directory_iterator entry(notes, ignored), end; entry != end; entry.increment(ignored)) {
    const fs::path& note = entry->path();
    const std::string name = note.filename();
    if (!name.starts_with(prefix) || !name.ends_with(note_suffix)) continue;
    if (const auto folder = noted_folder(note, prefix)) force_remove_all(*folder);
    ::unlink(note.c_str());
  }
}

}  // namespace torv::util::filesystem
