#include "tests/support/archives.hpp"

#include <boost/crc.hpp>

#include "tests/support/files.hpp"

namespace torv::test {
namespace {

std::string u16(std::size_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8)};
}
std::string u32(std::size_t value) { return u16(value) + u16(value >> 16); }

/// What an entry's own header and its record in the directory have in common.
std::string describe(const zip_entry& entry) {
  constexpr unsigned version_needed = 20, utf8_names = 1 << 11, stored = 0, year_1980 = 0x21 << 16;
  boost::crc_32_type crc;
  crc.process_bytes(entry.contents.data(), entry.contents.size());
  const std::string size = u32(entry.contents.size());
  return u16(version_needed) + u16(utf8_names) + u16(stored) + u32(year_1980) + u32(crc()) + size +
         size + u16(entry.name.size()) + u16(0);
}

}  // namespace

std::string make_zip(const std::vector<zip_entry>& entries) {
  constexpr unsigned made_on_unix = 3 << 8 | 20;
  std::string body;
  std::string directory;
  for (const zip_entry& entry : entries) {
    directory += "PK\1\2" + u16(made_on_unix) + describe(entry) + std::string(8, '\0') +
                 u16(entry.mode) + u32(body.size()) + entry.name;
    body += "PK\3\4" + describe(entry) + entry.name + entry.contents;
  }
  const std::string count = u16(entries.size());
  return body + directory + "PK\5\6" + u32(0) + count + count + u32(directory.size()) +
         u32(body.size()) + u16(0);
}

std::string make_zpk(const std::string& runtime, std::vector<zip_entry> entries) {
  entries.insert(entries.begin(), {"manifest.json", R"({"runtime": ")" + runtime + R"("})"});
  return make_zip(entries);
}

void write_runtime(const std::filesystem::path& root, const std::string& version,
                   const std::string& script) {
  const auto worker = root / "bin/zarch64/zeb_worker";
  write_file(root / "VERSION", version + '\n');
  write_file(worker, "#!/bin/sh\n" + script + '\n');
  permissions(worker, std::filesystem::perms::owner_all);
}

}  // namespace torv::test
