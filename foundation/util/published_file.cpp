#include "foundation/util/published_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/throw_exception.hpp>

#include "foundation/zu/diag.hpp"
#include "foundation/zu/scope_guard.hpp"

namespace torv::util {
namespace {

using zu::file_descriptor;
using zu::filesystem::upath;

[[noreturn]] void throw_cannot_write(const upath& path) {
  zu::diag::throw_errno("cannot write '" + path.native() + "'");
}

/// How the names begin under which the file at `path` is written, before it gets its own.
std::string draft_prefix(const upath& path) { return '.' + path.filename().native() + '.'; }

void lock(const file_descriptor& file, const upath& path) {
  if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return;
  if (errno != EWOULDBLOCK) throw_cannot_write(path);
  BOOST_THROW_EXCEPTION(
      std::runtime_error("another master is already running: it holds '" + path.native() + "'"));
}

/// Gives `draft` the name `path`. Only who holds the lock of the file that has that name may
/// replace it, so of any number of masters that start together exactly one gets through.
void claim(const upath& draft, const upath& path) {
  while (::link(draft.c_str(), path.c_str()) != 0) {
    if (errno != EEXIST) throw_cannot_write(path);
    const file_descriptor previous(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!previous && errno == ENOENT) continue;
    if (!previous) throw_cannot_write(path);
    lock(previous, path);
    if (previous.is_named(path)) return std::filesystem::rename(draft, path);
  }
}

}  // namespace

published_file::published_file(upath path, const std::string& line, if_in_use policy)
    : path_(std::move(path)) {
  std::filesystem::create_directories(path_.parent_path());
  const upath draft = path_.parent_path() / (draft_prefix(path_) + std::to_string(::gettid()));
  const zu::util::scope_guard remove_draft([&] { ::unlink(draft.c_str()); });

  ::unlink(draft.c_str());  // of a killed process that had this id
  file_ = file_descriptor::open(draft, O_WRONLY | O_CREAT | O_EXCL, 0644);
  file_.write_all(line + '\n');
  if (policy == if_in_use::replace) {
    std::filesystem::rename(draft, path_);
  } else {
    lock(file_, path_);
    claim(draft, path_);
  }
}

published_file::~published_file() {
  if (file_.is_named(path_)) ::unlink(path_.c_str());
}

void published_file::remove_leftovers(const upath& path) {
  ::unlink(path.c_str());
  std::error_code ignored;
  for (std::filesystem::directory_iterator entry(path.parent_path(), ignored), end; entry != end;
       entry.increment(ignored)) {
    const std::filesystem::path& found = entry->path();
    if (found.filename().native().starts_with(draft_prefix(path))) ::unlink(found.c_str());
  }
}

}  // namespace torv::util
