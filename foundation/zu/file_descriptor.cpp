#include "foundation/zu/file_descriptor.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/zu/diag.hpp"

namespace zu {

file_descriptor& file_descriptor::operator=(file_descriptor&& other) noexcept {
  if (this != &other) {
    close();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

file_descriptor file_descriptor::open(const filesystem::upath& path, int flags, unsigned mode) {
  const std::string what = "cannot open '" + path.native() + "'";
  file_descriptor file(::open(path.c_str(), flags | O_CLOEXEC, mode));
  if (!file) diag::throw_errno(what);
  return file;
}

void file_descriptor::close() noexcept {
  if (*this) ::close(std::exchange(descriptor_, -1));
}

bool file_descriptor::is_named(const filesystem::upath& path) const noexcept {
  struct stat opened {};
  struct stat named {};
  return ::fstat(descriptor_, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::size_t file_descriptor::read_some(void* data, std::size_t size) const {
  const ssize_t count = TEMP_FAILURE_RETRY(::read(descriptor_, data, size));
  if (count < 0) diag::throw_errno("read");
  return static_cast<std::size_t>(count);
}

std::size_t file_descriptor::read_at(void* data, std::size_t size, std::uint64_t offset,
                                     boost::system::error_code& ec) const {
  ec.clear();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count =
        TEMP_FAILURE_RETRY(::pread(descriptor_, static_cast<char*>(data) + done, size - done,
                                   static_cast<off_t>(offset + done)));
    if (count < 0) {
      ec.assign(errno, boost::system::system_category());
      break;
    }
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

void file_descriptor::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t count = TEMP_FAILURE_RETRY(::write(descriptor_, bytes.data(), bytes.size()));
    if (count < 0) diag::throw_errno("write");
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

}  // namespace zu
