#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace torv::test {

struct zip_entry {
  std::string name;
  std::string contents;  ///< of a link: its target
  mode_t mode = S_IFREG | 0644;
};

/// The bytes of an uncompressed zip file. It checks nothing, so the entries may be hostile.
std::string make_zip(const std::vector<zip_entry>& entries);

/// A component archive: a manifest that asks for `runtime`, followed by `entries`.
std::string make_zpk(const std::string& runtime, std::vector<zip_entry> entries = {});

/// Lays out a runtime whose worker is a shell script.
void write_runtime(const std::filesystem::path& root, const std::string& version,
                   const std::string& script = "");

}  // namespace torv::test
