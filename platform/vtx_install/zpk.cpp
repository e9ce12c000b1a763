#include "platform/vtx_install/zpk.hpp"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <boost/json/parse.hpp>
#include <boost/system/error_code.hpp>
#include <boost/throw_exception.hpp>

namespace torv::vtx_install {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t block_size = 64 * 1024;
constexpr std::size_t max_manifest_size = 1024 * 1024;

[[noreturn]] void refuse(const std::string& reason) {
  BOOST_THROW_EXCEPTION(std::runtime_error(reason));
}

/// libarchive converts names to the thread's locale, and loses those that "C" can't express.
class scoped_utf8_locale {
 public:
  scoped_utf8_locale() = default;
  scoped_utf8_locale(const scoped_utf8_locale&) = delete;
  ~scoped_utf8_locale() {
    ::uselocale(previous_);
    if (utf8_) ::freelocale(utf8_);
  }

 private:
  const locale_t utf8_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  const locale_t previous_ = ::uselocale(utf8_);
};

struct zip_entry {
  fs::path name;
  mode_t mode;  // type and permissions
};

/// Reads a zip file by the directory at its end, which a half-copied file lacks.
class zip_reader {
 public:
  explicit zip_reader(const zpk_source& source) {
    if (!zip_) throw std::bad_alloc();
    check(archive_read_support_format_zip_seekable(zip_.get()));
    check(std::visit([this](const auto& from) { return open(from); }, source));
  }

  std::optional<zip_entry> next_entry() {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(zip_.get(), &entry);
    if (status == ARCHIVE_EOF) return std::nullopt;
    check(status);
    const char* const name = archive_entry_pathname(entry);
    if (!name) refuse("the archive has an entry without a readable name");
    return zip_entry{name, archive_entry_mode(entry)};
  }

  /// The next piece of the current entry; empty at its end, once its checksum has been verified.
  std::string_view read() {
    const auto size = archive_read_data(zip_.get(), block_.data(), block_.size());
    if (size < 0) check(ARCHIVE_FATAL);
    return {block_.data(), static_cast<std::size_t>(size)};
  }

 private:
  int open(const ZPKFile& file) {
    // Each reader of the file starts at its beginning; they take turns.
    const int descriptor = file.descriptor().get();
    if (::lseek(descriptor, 0, SEEK_SET) != 0) {
      archive_set_error(zip_.get(), errno, "cannot rewind the archive");
      return ARCHIVE_FATAL;
    }
    return archive_read_open_fd(zip_.get(), descriptor, block_size);
  }
  int open(std::string_view bytes) {
    return archive_read_open_memory(zip_.get(), bytes.data(), bytes.size());
  }

  // A warning counts: it tells of a wrong checksum or of headers that contradict each other.
  void check(int status) const {
    if (status == ARCHIVE_OK) return;
    const char* const reason = archive_error_string(zip_.get());
    refuse(std::string("cannot read the archive: ") + (reason ? reason : "it is damaged"));
  }

  const scoped_utf8_locale locale_;
  const std::unique_ptr<archive, int (*)(archive*)> zip_{archive_read_new(), archive_read_free};
  std::vector<char> block_ = std::vector<char>(block_size);
};

std::string read_manifest(zip_reader& zip) {
  std::string text;
  for (auto piece = zip.read(); !piece.empty(); piece = zip.read()) {
    text += piece;
    if (text.size() > max_manifest_size) refuse("manifest.json is too large");
  }
  return text;
}

/// The folders that hold `entry`, and the entry itself if it is one.
std::size_t depth_of(const zip_entry& entry) {
  const auto elements = std::count_if(entry.name.begin(), entry.name.end(),
                                      [](const fs::path& e) { return !e.empty() && e != "."; });
  const auto depth = static_cast<std::size_t>(elements);
  return S_ISDIR(entry.mode) || depth == 0 ? depth : depth - 1;
}

void check_entry(const zip_entry& entry, std::size_t max_depth) {
  const fs::path& name = entry.name;
  if (name.is_absolute() || std::find(name.begin(), name.end(), "..") != name.end()) {
    refuse("the entry '" + name.native() + "' leads out of the archive");
  }
  if (!S_ISREG(entry.mode) && !S_ISDIR(entry.mode)) {
    refuse("the entry '" + name.native() + "' is a link or a special file");
  }
  // Many tools take a descriptor for each level of a tree they remove, and no component needs more
  // levels than this.
  if (const std::size_t depth = depth_of(entry); depth > max_depth) {
    refuse("the entry '" + name.native() + "' is nested " + std::to_string(depth) +
           " folders deep, more than " + std::to_string(max_depth));
  }
}

/// Only its owner may change the file, and no set-id or sticky bit survives.
zu::file_descriptor create_file(const fs::path& path, mode_t mode) {
  fs::create_directories(path.parent_path());
  return zu::file_descriptor::open(path, O_WRONLY | O_CREAT | O_EXCL, (mode & 0755) | 0600);
}

}  // namespace

ZPKFile::ZPKFile(const zu::filesystem::upath& path)
    : descriptor_(zu::file_descriptor::open(path, O_RDONLY | O_NONBLOCK)) {
  // A pipe would hold the deployment up until somebody wrote to it.
  struct stat status {};
  if (::fstat(descriptor_.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    refuse("'" + path.native() + "' is no regular file");
  }
}

ZPKInfo parse_manifest(std::string_view text) {
  boost::system::error_code ec;
  const boost::json::value manifest = boost::json::parse(text, ec);
  if (ec) refuse("manifest.json is not valid JSON: " + ec.message());

  const auto* const runtime = manifest.find_pointer("/runtime", ec);
  const util::VersionNumber version(
      runtime && runtime->is_string() ? runtime->get_string().subview() : "");
  if (version == util::VersionNumber::unknown) {
    refuse(R"(manifest.json needs a "runtime" such as "1.0")");
  }
  return {version};
}

ZPKInfo read_zpk_info(const zpk_source& archive) {
  zip_reader zip(archive);
  while (const auto entry = zip.next_entry()) {
    if (entry->name.lexically_normal() == "manifest.json") {
      return parse_manifest(read_manifest(zip));
    }
  }
  refuse("the archive has no manifest.json");
}

void extract_zpk(const zpk_source& archive, const zu::filesystem::upath& destination,
                 const extraction_limits& limits) {
  zip_reader zip(archive);
  fs::create_directories(destination);

  // What is really written is counted, whatever the headers announce.
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  while (const auto entry = zip.next_entry()) {
    if (++entries > limits.entries) {
      refuse("the archive has more than " + std::to_string(limits.entries) + " entries");
    }
    check_entry(*entry, limits.depth);
    if (S_ISDIR(entry->mode)) {
      fs::create_directories(destination / entry->name);
      continue;
    }
    const auto file = create_file(destination / entry->name, entry->mode);
    for (auto piece = zip.read(); !piece.empty(); piece = zip.read()) {
      bytes += piece.size();
      if (bytes > limits.bytes) {
        refuse("the archive unpacks to more than " + std::to_string(limits.bytes) + " bytes");
      }
      file.write_all(piece);
    }
  }
}

}  // namespace torv::vtx_install
