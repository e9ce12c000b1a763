#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace torv::test {

/// Empty when there is no such file.
std::string read_file(const std::filesystem::path& path);

/// Makes the folders above `path` too.
void write_file(const std::filesystem::path& path, std::string_view contents);

/// `size` bytes that depend on `seed` and on their position, so that a misplaced piece shows.
std::string pattern(std::size_t size, unsigned seed = 1);

}  // namespace torv::test
