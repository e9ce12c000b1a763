#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/zu/file_descriptor.hpp"

namespace torv::test {

/// Empty when there is no such file.
std::string read_file(const std::filesystem::path& path);

/// Makes the folders above `path` too.
void write_file(const std::filesystem::path& path, std::string_view contents);

/// `size` bytes that depend on `seed` and on their position, so that a misplaced piece shows.
std::string pattern(std::size_t size, unsigned seed = 1);

/// Makes `top` and `depth` folders below it, each named "d" and inside the one before. A path that
/// names the deepest would be too long, so it comes as a descriptor.
zu::file_descriptor nest_folders(const std::filesystem::path& top, std::size_t depth);

}  // namespace torv::test
