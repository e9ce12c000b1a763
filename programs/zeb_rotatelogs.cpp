// Appends its input to a log that it rotates. The master starts it, and ends it by closing the
// pipe.

#include <iostream>
#include <vector>

#include <unistd.h>

#include "foundation/util/text.hpp"
#include "programs/rotating_log.hpp"

namespace {

int usage() {
  std::cerr << "Usage: zeb_rotatelogs LOG ARCHIVE_DIR ROTATION_SIZE ARCHIVE_MAX_SIZE\n"
               "The sizes are in bytes; 0 sets no limit.\n";
  return 2;
}

void copy_input_to(torv::rotatelogs::RotatingLog& log) {
  const zu::file_descriptor input(STDIN_FILENO);
  std::vector<char> block(64 * 1024);
  while (const std::size_t size = input.read_some(block.data(), block.size())) {
    log.append({block.data(), size});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return usage();
  const auto rotation_size = torv::util::parse_number<std::uint64_t>(argv[3]);
  const auto archive_max_size = torv::util::parse_number<std::uint64_t>(argv[4]);
  if (!rotation_size || !archive_max_size) return usage();

  try {
    torv::rotatelogs::RotatingLog log(argv[1], argv[2], *rotation_size, *archive_max_size);
    copy_input_to(log);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "zeb_rotatelogs: " << error.what() << '\n';
    return 1;
  }
}
