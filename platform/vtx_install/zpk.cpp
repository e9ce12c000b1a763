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

#include "platform/vtx_install/zip_directory.hpp"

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
  /// Refuses more than `max_entries` before libarchive reads the directory, which costs it memory
  /// for each entry. Calls `now_and_then` every so often until then.
  zip_reader(
      const zpk_source& source, std::uint64_t max_entries,
      const std::function<void()>& now_and_then = [] {}) {
    if (!zip_) throw std::bad_alloc();
    count_zip_entries(source, max_entries, now_and_then);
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

bool is_manifest(const zip_entry& entry) {
  return S_ISREG(entry.mode) && entry.name.lexically_normal() == "manifest.json";
}

void add_to_manifest(std::string& text, std::string_view piece) {
  text += piece;
  if (text.size() > max_manifest_size) refuse("manifest.json is too large");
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
  if (::fstat(descriptor_.get(), &status_) != 0 || !S_ISREG(status_.st_mode)) {
    refuse("'" + path.native() + "' is no regular file");
  }
}

bool ZPKFile::has_changed() const {
  struct stat now {};
  if (::fstat(descriptor_.get(), &now) != 0) return true;
  const auto same_time = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  // The change time tells of a write whose modification time was set back. A link made or removed
  // moves it too, which can't be told from such a write, so either is a change.
  return now.st_size != status_.st_size || !same_time(now.st_mtim, status_.st_mtim) ||
         !same_time(now.st_ctim, status_.st_ctim) || now.st_nlink != status_.st_nlink;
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
  const auto* const library = manifest.find_pointer("/library", ec);
  if (library && library->is_string()) return {version, std::string(library->get_string())};
  return {version, std::nullopt};
}

ZPKInfo read_zpk_info(const zpk_source& archive, const extraction_limits& limits) {
  zip_reader zip(archive, limits.entries);
  while (const auto entry = zip.next_entry()) {
    if (!is_manifest(*entry)) continue;
    std::string text;
    for (auto piece = zip.read(); !piece.empty(); piece = zip.read()) add_to_manifest(text, piece);
    return parse_manifest(text);
  }
  refuse("the archive has no manifest.json");
}

ZPKInfo extract_zpk(const zpk_source& archive, const zu::filesystem::upath& destination,
                    const extraction_limits& limits, const std::stop_token& stop) {
  const auto check_stop = [&stop] {
    if (stop.stop_requested()) refuse("the extraction was stopped");
  };
  fs::create_directories(destination);
  zip_reader zip(archive, limits.entries, check_stop);

  // What is really written is counted, whatever the headers announce; the entries were counted
  // as the directory was walked.
  std::uint64_t bytes = 0;
  std::optional<std::string> manifest;
  while (const auto entry = zip.next_entry()) {
    check_stop();
    check_entry(*entry, limits.depth);
    if (S_ISDIR(entry->mode)) {
      fs::create_directories(destination / entry->name);
      continue;
    }
    const auto file = create_file(destination / entry->name, entry->mode);
    const bool is_the_manifest = is_manifest(*entry);
    if (is_the_manifest) manifest.emplace();
    for (auto piece = zip.read(); !piece.empty(); piece = zip.read()) {
      check_stop();
      bytes += piece.size();
      if (bytes > limits.bytes) {
        refuse("the archive unpacks to more than " + std::to_string(limits.bytes) + " bytes");
      }
      file.write_all(piece);
      if (is_the_manifest) add_to_manifest(*manifest, piece);
    }
  }
  if (!manifest) refuse("the archive has no manifest.json");
  return parse_manifest(*manifest);
}

}  // namespace torv::vtx_install
