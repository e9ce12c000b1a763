#include "foundation/util/filesystem.hpp"

#include <cstdlib>

#include "foundation/zu/diag.hpp"

namespace torv::util::filesystem {
namespace {

namespace fs = std::filesystem;

void make_folders_writable(const fs::path& path) {
  std::error_code ignored;
  if (!fs::is_directory(fs::symlink_status(path, ignored))) return;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (fs::directory_iterator entry(path, ignored), end; entry != end; entry.increment(ignored)) {
    make_folders_writable(entry->path());
  }
}

}  // namespace

zu::filesystem::upath canonicalize(const zu::filesystem::upath& path) {
  // Twice: a ".." after an element that does not exist may lead back to a link.
  const fs::path canonical = fs::weakly_canonical(fs::weakly_canonical(fs::absolute(path)));
  return canonical.has_filename() ? canonical : canonical.parent_path();
}

bool force_remove_all(const zu::filesystem::upath& path) noexcept {
  std::error_code error;
  fs::remove_all(path, error);
  if (!error) return true;
  make_folders_writable(path);
  fs::remove_all(path, error);
  return !error;
}

temporary_directory::temporary_directory(const std::string& prefix,
                                         const zu::filesystem::upath& parent) {
  const std::string what = "cannot create a folder in '" + parent.native() + "'";
  std::string name = (canonicalize(parent) / (prefix + "XXXXXX")).native();
  if (!::mkdtemp(name.data())) zu::diag::throw_errno(what);
  path_ = fs::path(name);
}

}  // namespace torv::util::filesystem
