#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include <sys/stat.h>

#include "foundation/util/version_number.hpp"
#include "foundation/zu/file_descriptor.hpp"

// Component archives: zip files with a manifest.json at the top. They are outside input, and
// whatever is wrong with one is a `std::runtime_error` that says what.

namespace torv::vtx_install {

/// An archive's file, opened once. Everything read through it comes from the file that had the name
/// at the opening, whatever is renamed over the name afterwards. Readers take turns.
class ZPKFile {
 public:
  /// Throws when `path` can't be opened or is no regular file.
  explicit ZPKFile(const zu::filesystem::upath& path);

  const zu::file_descriptor& descriptor() const { return descriptor_; }
  /// What `fstat` said at the opening: the file that is read, whatever the name leads to by now.
  const struct stat& status() const { return status_; }
  /// Whether the file may have been written since the opening: any difference in its size, its
  /// times to the nanosecond or its count of links. What was read from it meanwhile may then be
  /// part one content and part another.
  bool has_changed() const;

 private:
  zu::file_descriptor descriptor_;
  struct stat status_ {};
};

/// An open archive, or its bytes.
using zpk_source = std::variant<std::reference_wrapper<const ZPKFile>, std::string_view>;

/// What the master needs of a manifest.
struct ZPKInfo {
  util::VersionNumber runtime;         ///< never unknown
  std::optional<std::string> library;  ///< what the native worker loads, as the manifest names it
};

/// The most that one archive may unpack to.
struct extraction_limits {
  std::uint64_t bytes = std::uint64_t{4} << 30;
  std::uint64_t entries = 100'000;
  std::size_t depth = 64;  ///< folders, each inside the one before
};

ZPKInfo parse_manifest(std::string_view text);
/// Refuses an archive of more entries than `limits` allow, counted in its directory before
/// anything of it is read, and an archive whose end records disagree with its directory.
ZPKInfo read_zpk_info(const zpk_source& archive, const extraction_limits& limits = {});

/// Creates `destination` and unpacks plain files and folders into it, never anywhere else, and
/// gives the manifest that it unpacked. Between two blocks it gives up once `stop` is requested.
/// After a failure, what has been written is the caller's to remove.
ZPKInfo extract_zpk(const zpk_source& archive, const zu::filesystem::upath& destination,
                    const extraction_limits& limits = {}, const std::stop_token& stop = {});

}  // namespace torv::vtx_install
