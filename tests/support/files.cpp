#include "tests/support/files.hpp"

#include <fstream>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>

#include "foundation/zu/diag.hpp"

namespace torv::test {

std::string read_file(const std::filesystem::path& path) {
  std::ostringstream contents;
  contents << std::ifstream(path, std::ios::binary).rdbuf();
  return contents.str();
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file.exceptions(std::ios::failbit | std::ios::badbit);
  file << contents << std::flush;
}

std::string pattern(std::size_t size, unsigned seed) {
  std::minstd_rand random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

zu::file_descriptor nest_folders(const std::filesystem::path& top, std::size_t depth) {
  std::filesystem::create_directories(top);
  auto folder = zu::file_descriptor::open(top, O_RDONLY | O_DIRECTORY);
  for (; depth > 0; --depth) {
    if (::mkdirat(folder.get(), "d", 0755) != 0) zu::diag::throw_errno("mkdirat");
    zu::file_descriptor below(::openat(folder.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!below) zu::diag::throw_errno("openat");
    folder = std::move(below);
  }
  return folder;
}

}  // namespace torv::test
