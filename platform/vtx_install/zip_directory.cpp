#include "platform/vtx_install/zip_directory.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/throw_exception.hpp>

namespace torv::vtx_install {
namespace {

constexpr std::size_t end_size = 22, locator_size = 20, end64_min_size = 56, header_size = 46;
// Where libarchive looks for the end record, and the most of a 64-bit end record that it reads.
constexpr std::size_t tail_size = 16 * 1024, end64_max_size = 16 * 1024;
constexpr std::size_t window_size = 64 * 1024;
constexpr std::uint64_t headers_between_calls = 1024;

[[noreturn]] void refuse_entries_past(std::uint64_t limit) {
  BOOST_THROW_EXCEPTION(
      std::runtime_error("the archive has more than " + std::to_string(limit) + " entries"));
}

[[noreturn]] void refuse_damaged(const std::string& what) {
  BOOST_THROW_EXCEPTION(std::runtime_error("cannot read the archive: " + what));
}

/// Whether a field of the end records tells of `actual`. One too small to hold it says all ones,
/// and so may any beside the 64-bit records, as some tools write them.
bool says(std::uint64_t field, std::uint64_t actual, std::uint64_t all_ones, bool zip64) {
  return field == actual || (field == all_ones && (zip64 || actual >= all_ones));
}

[[noreturn]] void refuse_miscounted(std::uint64_t counted, std::uint64_t entries) {
  refuse_damaged("its end records count " + std::to_string(counted) + ", and its directory holds " +
                 std::to_string(entries) + " entries");
}

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i > 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i - 1]);
  }
  return value;
}

/// The archive, read through one buffer of fixed size wherever it is aimed.
class window {
 public:
  explicit window(const zpk_source& source) : source_(source) {}

  std::uint64_t size() const {
    if (const auto* bytes = std::get_if<std::string_view>(&source_)) return bytes->size();
    return static_cast<std::uint64_t>(std::get<0>(source_).get().status().st_size);
  }

  /// Up to `length` bytes from `offset` on, fewer past the end; valid until the next call.
  std::string_view at(std::uint64_t offset, std::size_t length) {
    if (offset >= size()) return {};
    if (const auto* bytes = std::get_if<std::string_view>(&source_)) {
      return bytes->substr(offset, length);
    }
    if (offset < start_ || offset + length > start_ + buffer_.size()) fill(offset);
    const std::string_view held(buffer_);
    return held.substr(std::min<std::uint64_t>(offset - start_, held.size()), length);
  }

 private:
  void fill(std::uint64_t offset) {
    buffer_.resize(window_size);
    boost::system::error_code ec;
    buffer_.resize(
        std::get<0>(source_).get().descriptor().read_at(buffer_.data(), window_size, offset, ec));
    if (ec) refuse_damaged("it can't be read: " + ec.message());
    start_ = offset;
  }

  const zpk_source& source_;
  std::string buffer_;
  std::uint64_t start_ = 0;
};

/// What the end records say of the directory.
struct claims {
  std::uint64_t start;          ///< where the reader looks for the first header
  std::uint64_t end;            ///< where the end record that follows the last header begins
  std::uint64_t short_entries;  ///< the 16-bit count, which says 0xFFFF where it can't tell
  std::optional<std::uint64_t> long_entries;  ///< the 64-bit records' count, where they are
};

/// The record that the reader finds, by its rules: the last end record in the file's last 16 KiB,
/// and the 64-bit records that a locator just before it points to, wherever they pass its checks.
/// Where they don't, it would read the plain record instead; that is a file that two readers may
/// read two ways, and is refused.
claims read_end_records(window& file) {
  const std::uint64_t size = file.size();
  const std::uint64_t tail_start = size - std::min<std::uint64_t>(size, tail_size);
  const std::string tail(file.at(tail_start, tail_size));
  // Not at the tail's very start, which the reader never looks at.
  const std::size_t at =
      tail.size() < end_size ? tail.npos : tail.rfind("PK\5\6", tail.size() - end_size);
  if (at == tail.npos || at == 0) refuse_damaged("it has no end record");
  const std::string_view end = std::string_view(tail).substr(at, end_size);
  const std::uint64_t end_offset = tail_start + at;
  const std::uint64_t short_entries = little_endian(end, 10, 2);

  const std::string_view locator =
      at < locator_size ? std::string_view()
                        : std::string_view(tail).substr(at - locator_size, locator_size);
  if (!locator.starts_with("PK\6\7")) {
    const std::uint64_t directory_size = little_endian(end, 12, 4);
    const std::uint64_t directory_offset = little_endian(end, 16, 4);
    if (little_endian(end, 4, 4) != 0 || little_endian(end, 8, 2) != short_entries) {
      refuse_damaged("its end record speaks of other volumes");
    }
    // The reader takes the directory to end where the record begins, whatever its offset says.
    if (directory_size > end_offset || end_offset - directory_size != directory_offset) {
      refuse_damaged("its end record places the directory elsewhere");
    }
    return {directory_offset, end_offset, short_entries, std::nullopt};
  }

  const std::uint64_t end64_offset = little_endian(locator, 8, 8);
  const std::string end64(file.at(end64_offset, end64_min_size));
  const std::uint64_t end64_size =
      end64.size() < end64_min_size ? 0 : little_endian(end64, 4, 8) + 12;
  if (little_endian(locator, 4, 4) != 0 || little_endian(locator, 16, 4) != 1 ||
      !end64.starts_with("PK\6\6") || end64_size < end64_min_size || end64_size > end64_max_size ||
      file.at(end64_offset, end64_size).size() < end64_size) {
    refuse_damaged("its 64-bit end records are damaged");
  }
  const std::uint64_t entries = little_endian(end64, 32, 8);
  const std::uint64_t directory_size = little_endian(end64, 40, 8);
  const std::uint64_t directory_offset = little_endian(end64, 48, 8);
  if (little_endian(end64, 16, 4) != 0 || little_endian(end64, 20, 4) != 0 ||
      little_endian(end64, 24, 8) != entries) {
    refuse_damaged("its 64-bit end record speaks of other volumes");
  }
  if (directory_offset > end64_offset || end64_offset - directory_offset != directory_size ||
      !says(little_endian(end, 12, 4), directory_size, 0xFFFF'FFFF, true) ||
      !says(little_endian(end, 16, 4), directory_offset, 0xFFFF'FFFF, true)) {
    refuse_damaged("its end records place the directory elsewhere");
  }
  return {directory_offset, end64_offset, short_entries, entries};
}

}  // namespace

std::uint64_t count_zip_entries(const zpk_source& source, std::uint64_t max_entries,
                                const std::function<void()>& now_and_then) {
  window file(source);
  const claims claimed = read_end_records(file);
  const std::uint64_t announced = claimed.long_entries.value_or(claimed.short_entries);
  if (announced > max_entries) refuse_entries_past(max_entries);

  // The reader takes each header for 46 bytes and the lengths that it states, until it meets an
  // end record where the next header would begin.
  std::uint64_t entries = 0;
  std::uint64_t at = claimed.start;
  for (;; ++entries) {
    if (entries % headers_between_calls == 0) now_and_then();
    const std::string_view header = file.at(at, header_size);
    if (header.starts_with("PK\5\6") || header.starts_with("PK\6\6")) break;
    if (!header.starts_with("PK\1\2")) refuse_damaged("its directory holds a damaged header");
    if (entries == max_entries) refuse_entries_past(max_entries);
    if (header.size() < header_size) refuse_damaged("its directory is cut short");
    at += header_size + little_endian(header, 28, 2) + little_endian(header, 30, 2) +
          little_endian(header, 32, 2);
    if (at > claimed.end) refuse_damaged("its directory runs into its end records");
  }
  if (at != claimed.end) refuse_damaged("its directory ends before its end records");

  const bool zip64 = claimed.long_entries.has_value();
  if (zip64 && *claimed.long_entries != entries) refuse_miscounted(*claimed.long_entries, entries);
  if (!says(claimed.short_entries, entries, 0xFFFF, zip64)) {
    refuse_miscounted(claimed.short_entries, entries);
  }
  return entries;
}

}  // namespace torv::vtx_install
