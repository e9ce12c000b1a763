/*
 * Makes archives and runtimes in a temporary folder and checks how they are listed, started, read
 * and unpacked. Most archives come from make_zpk() or make_zip(), and the helpers at the top then
 * patch their end records so that these disagree with the directory. Runtimes::unpack() first
 * reads an archive's manifest and then extracts it, so a refusal may come from either step.
 * Archives are passed as bytes or as an opened ZPKFile, and the limit on entries is checked both
 * ways. The tests of native libraries alter a real library in memory before packing it.
 */
#include <cstring>

#include <elf.h>
#include <link.h>

#include <boost/json/serialize.hpp>
#include <gmock/gmock.h>

#include "foundation/util/filesystem.hpp"
#include "platform/vtx_install/installation_map.hpp"
#include "platform/vtx_install/zip_directory.hpp"
#include "tests/support/archives.hpp"
#include "tests/support/files.hpp"

namespace torv::vtx_install {
namespace {

using namespace testing;
using test::make_zpk;
using zu::filesystem::upath;
namespace fs = std::filesystem;

// Matches a callable that throws a runtime_error whose message contains `reason`. Any other
// exception is a mismatch.
auto is_refused(const std::string& reason) {
  return ThrowsMessage<std::runtime_error>(HasSubstr(reason));
}

/// "d/" `depth` times.
std::string nested(std::size_t depth) {
  std::string folders;
  for (; depth > 0; --depth) folders += "d/";
  return folders;
}

// Writes the lowest byte first: 258 in 2 bytes becomes 2, 1. Bits that don't fit into `bytes` are
// dropped.
std::string little_endian(std::uint64_t value, int bytes) {
  std::string text;
  for (; bytes > 0; --bytes, value >>= 8) text += static_cast<char>(value);
  return text;
}

/// The 32-bit value at `offset` of `bytes`.
std::size_t little_endian_value(const std::string& bytes, std::size_t offset) {
  std::size_t value = 0;
  // Goes from the highest byte down, so 2, 1, 0, 0 gives 258. Without the cast a byte above 127
  // could be negative and would set all the higher bits.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

/// `zip` with end records that announce `entries`, in their 64-bit form.
std::string announcing(const std::string& zip, std::uint64_t entries) {
  // The end record is 22 bytes long only when the archive has no comment. All the helpers that cut
  // or patch it rely on that.
  constexpr std::size_t end_size = 22;
  const std::string end = zip.substr(zip.size() - end_size);
  // 44 is the length of what follows this field in the 56-byte record. The directory's size and
  // offset are taken from the old record, each widened from 4 to 8 bytes by zeros.
  const std::string end64 = "PK\6\6" + little_endian(44, 8) + little_endian(45, 2) +
                            little_endian(45, 2) + little_endian(0, 8) + little_endian(entries, 8) +
                            little_endian(entries, 8) + end.substr(12, 4) + little_endian(0, 4) +
                            end.substr(16, 4) + little_endian(0, 4);
  // The 64-bit record starts where the old end record stood, and the locator must give that
  // position.
  const std::string locator = "PK\6\7" + little_endian(0, 4) +
                              little_endian(zip.size() - end_size, 8) + little_endian(1, 4);
  // A 16-bit count of 0xFFFF refers the reader to the 64-bit record. The rest of the old end
  // record is kept.
  return zip.substr(0, zip.size() - end_size) + end64 + locator + end.substr(0, 8) +
         little_endian(0xFFFF, 2) + little_endian(0xFFFF, 2) + end.substr(12);
}

/// `zip` with its end record's 16-bit counts set to `entries`.
std::string counting(std::string zip, std::uint16_t entries) {
  constexpr std::size_t end_size = 22;
  // Two counts stand side by side from offset 8, the entries on this volume and those in all, and
  // both are replaced.
  zip.replace(zip.size() - end_size + 8, 4, little_endian(entries, 2) + little_endian(entries, 2));
  return zip;
}

/// `zip` with `hidden` more headers at the end of its directory, which its end records span but
/// don't count. Each is as small as a header can be, and points at the first entry.
std::string hiding(const std::string& zip, std::size_t hidden) {
  constexpr std::size_t end_size = 22;
  std::string end = zip.substr(zip.size() - end_size);
  // The 4 bytes of signature and 42 zeros make a whole header. The zeros also say that no name,
  // extra field or comment follows, so the next header can come directly after it.
  const std::string header = "PK\1\2" + std::string(42, '\0');
  std::string headers;
  headers.reserve(hidden * header.size());
  for (std::size_t i = 0; i < hidden; ++i) headers += header;
  // Only the size of the directory grows, by 46 bytes a header, which is 4,600,000 for 100,000 of
  // them. Its offset stays right because the headers are added behind the existing ones.
  const std::size_t directory_size = little_endian_value(end, 12) + headers.size();
  end.replace(12, 4, little_endian(directory_size, 4));
  return zip.substr(0, zip.size() - end_size) + headers + end;
}

struct Runtimes : Test {
  /// All that a deployment does with an archive, into a fresh `out`.
  void unpack(std::string_view bytes, const extraction_limits& limits = {}) const {
    // Tests unpack several archives in turn, and a file left by one must not pass for the output
    // of the next.
    fs::remove_all(out);
    read_zpk_info(bytes);
    extract_zpk(bytes, out, limits);
  }

  const util::filesystem::temporary_directory folder;
  const upath top = folder.path();
  const upath out = top / "out";
};

TEST_F(Runtimes, DistinctRootsAreNumberedInOrder) {
  test::write_runtime(top / "b", "2.1");
  test::write_runtime(top / "a", "soon");
  fs::create_directory_symlink("b", top / "link");

  // `link` leads to b and adds no entry, so a gets the number 2. The version "soon" can't be
  // parsed and is listed as null, and the slash after "a/" is dropped.
  const auto map = construct_vtx_installation_map({top / "b", top / "link", top / "a/"});
  EXPECT_EQ(boost::json::serialize(map.vtx_list()), R"([{"id":1,"root":")" + top.native() +
                                                        R"(/b","version":"2.1"},{"id":2,"root":")" +
                                                        top.native() + R"(/a","version":null}])");
  EXPECT_EQ(map.find(VTXInstallationIdentifier(2))->vtx_root(), top / "a");
  // An identifier made from nothing finds no runtime.
  EXPECT_FALSE(map.find({}));
}

TEST_F(Runtimes, AWorkerGetsItsArgumentsItsOwnGroupAndNoInput) {
  // The worker's script prints each argument followed by a bar, then what its standard input is.
  // Its last command compares the process group, the fifth field of stat, with its own process
  // number, and the result becomes the exit status checked below.
  test::write_runtime(top, "1.0", R"(printf '%s|' "$@"; readlink /proc/$$/fd/0
                                     [ $(cut -d' ' -f5 /proc/$$/stat) = $$ ])");
  VTXArgContext arguments;
  // The blank and the dollar sign would be split or expanded if the arguments went through a
  // shell.
  arguments.endpoint("a $b");
  arguments.token(7);
  arguments.pid_root(upath(fs::path("pids")));
  // A limit of 0 is still a value that was set, so it must reach the worker.
  arguments.request_size_limit(0);
  arguments.no_display(true);

  const auto worker = VTXInstallation(top).make_worker_process(
      arguments, zu::process::overwrite_file{out}, zu::process::merge_with_stdout());
  EXPECT_EQ(worker->exit_status(), 0u);
  EXPECT_EQ(test::read_file(out),
            "--endpoint|a $b|--token|7|--pid-root|pids|--request-size-limit|0|--no-display|"
            "/dev/null\n");
}

TEST_F(Runtimes, AnOpenArchiveIsReadFromItsOwnFileAndNeverFromAPipe) {
  test::write_file(top / "a.zpk", make_zpk("1.0", {{"file", "first"}}));
  test::write_file(top / "next", make_zpk("7.1", {{"file", "second"}}));
  const ZPKFile opened(top / "a.zpk");
  // The rename gives the path to another file, while `opened` keeps the one it was opened on.
  // Reading by path again would yield 7.1 and "second".
  fs::rename(top / "next", top / "a.zpk");
  EXPECT_EQ(read_zpk_info(opened).runtime, util::VersionNumber(1, 0));
  extract_zpk(opened, out);
  EXPECT_EQ(test::read_file(out / "file"), "first");

  // Opening a pipe to read normally waits for a writer. It must be refused instead of blocking the
  // caller.
  ASSERT_EQ(::mkfifo((top / "pipe.zpk").c_str(), 0600), 0);
  EXPECT_THAT([&] { ZPKFile{top / "pipe.zpk"}; }, is_refused("is no regular file"));
  EXPECT_THAT([&] { ZPKFile{top / "missing.zpk"}; }, is_refused("missing.zpk"));
}

TEST_F(Runtimes, ArchivesUnpackWithoutDangerousPermissions) {
  const std::string large = test::pattern(200'000);
  // The folder's mode lacks the owner's write permission, the library asks for every bit including
  // set-user-ID, and the last entry has no permission bits. The two dots inside the library's name
  // are part of a name and no step upwards.
  unpack(make_zpk("1.0", {{"empty/", "", S_IFDIR | 0500},
                          {"lib/gr\u00FCn..so", large, S_IFREG | 07777},
                          {"./nothing", "", S_IFREG}}));
  EXPECT_TRUE(fs::is_directory(out / "empty"));
  EXPECT_EQ(test::read_file(out / "lib/gr\u00FCn..so"), large);
  const auto permissions = fs::status(out / "lib/gr\u00FCn..so").permissions();
  // The mask picks the special bits, the owner's bits and the write bits of group and others. Of
  // these only the owner's may be set. Read and execute for the others are left out of the
  // comparison.
  EXPECT_EQ(static_cast<unsigned>(permissions) & 07722, 0700u);
  EXPECT_EQ(fs::status(out / "nothing").permissions(), fs::perms(0600));
}

TEST_F(Runtimes, HostileEntriesAreRefused) {
  // The first three paths lead to `top / "escaped"` in different ways: as an absolute path,
  // directly upwards, and upwards after first going down.
  const std::pair<test::zip_entry, const char*> cases[] = {
      {{(top / "escaped").native(), "x"}, "leads out of the archive"},
      {{"../escaped", "x"}, "leads out of the archive"},
      {{"a/../../escaped/", "", S_IFDIR | 0755}, "leads out of the archive"},
      {{"link", "..", S_IFLNK | 0777}, "is a link or a special file"},
      {{"device", "", S_IFCHR | 0666}, "is a link or a special file"},
      {{"manifest.json", "a second one"}, "manifest.json"},
      {{nested(65) + "file", "x"}, "is nested 65 folders deep, more than 64"},
      {{nested(2000), "", S_IFDIR | 0755}, "is nested 2000 folders deep, more than 64"},
  };
  for (const auto& hostile : cases) {
    EXPECT_THAT([&] { unpack(make_zpk("1.0", {hostile.first})); }, is_refused(hostile.second));
    // A refusal alone isn't enough, as it could come after the file was written.
    EXPECT_FALSE(fs::exists(top / "escaped"));
  }
}

TEST_F(Runtimes, AnEntryMayLieSixtyFourFoldersDeep) {
  // Only real folders count towards the depth: in the second path "." and the empty part between
  // two slashes add nothing, so 63 + 1 makes 64.
  unpack(
      make_zpk("1.0", {{nested(64), "", S_IFDIR | 0755}, {"./" + nested(63) + ".//d/file", "x"}}));
  EXPECT_EQ(test::read_file(out / nested(64) / "file"), "x");
}

TEST_F(Runtimes, ExtractionStopsAtItsLimits) {
  const std::string archive = make_zpk("1.0", {{"a", std::string(100, 'a')}, {"b", "b"}});
  // The manifest counts too: its 18 bytes, 100 of "a" and 1 of "b" make 119. It is also the third
  // entry.
  const std::uint64_t size = std::string(R"({"runtime": "1.0"})").size() + 101;
  // Reaching both limits exactly is allowed. Each is then lowered by one on its own.
  unpack(archive, {size, 3});
  EXPECT_THAT([&] { unpack(archive, {size - 1, 3}); }, is_refused("unpacks to more than"));
  EXPECT_THAT([&] { unpack(archive, {size, 2}); }, is_refused("more than 2 entries"));
}

TEST_F(Runtimes, AnArchiveThatAnnouncesTooManyEntriesIsRefusedBeforeItsDirectoryIsRead) {
  const std::string archive = make_zpk("1.0", {{"a", "x"}});
  // Two is the true number, the manifest and "a", so the 64-bit records by themselves are no
  // reason for a refusal.
  unpack(announcing(archive, 2));
  // One more than the limit, far more, and the largest 64-bit number, which would overflow in
  // careless arithmetic.
  for (const std::uint64_t entries : {100'001ULL, 5'000'000ULL, ~0ULL}) {
    const std::string bytes = announcing(archive, entries);
    EXPECT_THAT([&] { read_zpk_info(bytes); }, is_refused("more than 100000 entries")) << entries;
    test::write_file(top / "a.zpk", bytes);
    const ZPKFile file(top / "a.zpk");
    EXPECT_THAT([&] { extract_zpk(file, out); }, is_refused("more than 100000 entries"));
  }
}

TEST_F(Runtimes, ADirectoryIsCountedAsItIsWalkedWhateverTheEndRecordsSay) {
  const std::string archive = make_zpk("1.0", {{"a", "x"}});
  // The manifest, "a" and 100,000 added headers make 100,002, while the end record still counts 2.
  const std::string hidden = hiding(archive, 100'000);
  // Each counts 2 entries, or says that it can't tell, over 100,002 headers.
  const std::pair<std::string, std::string> forms[] = {
      {"the 16-bit count", hidden},
      {"a 64-bit count", announcing(hidden, 2)},
      {"0xFFFF and no 64-bit records", counting(hidden, 0xFFFF)},
      {"the 16-bit count beside a 64-bit one of 5,000,000",
       counting(announcing(hidden, 5'000'000), 2)},
  };
  for (const auto& [form, bytes] : forms) {
    EXPECT_THAT([&archive = bytes] { read_zpk_info(archive); },
                is_refused("more than 100000 entries"))
        << form;
    test::write_file(top / "a.zpk", bytes);
    const ZPKFile file(top / "a.zpk");
    EXPECT_THAT([&] { extract_zpk(file, out); }, is_refused("more than 100000 entries")) << form;
  }

  // What zip64 writers write for many entries: 0xFFFF beside the 64-bit count.
  std::vector<test::zip_entry> many(65'536, {"e", ""});
  // The array has 65,536 entries, one more than 16 bits can count. All but this one share a name,
  // which doesn't matter here because only the manifest is read and nothing is extracted.
  many.front() = {"manifest.json", R"({"runtime": "1.0"})"};
  const std::string zip64 = announcing(test::make_zip(many), many.size());
  EXPECT_EQ(read_zpk_info(zip64).runtime, util::VersionNumber(1, 0));
}

TEST_F(Runtimes, AWalkOfTheDirectoryLooksAtTheStopAsItGoes) {
  // The manifest and the added headers make 100,001, one over the limit given below. A walk that
  // didn't look often enough would end with that refusal and not with "stopped".
  const std::string hidden = hiding(make_zpk("1.0"), 100'000);
  int looks = 0;
  const auto stop_at_the_second_look = [&] {
    // Throwing at the second look proves that there is more than one. The exception has to pass
    // through the walk to the caller.
    if (++looks == 2) throw std::runtime_error("stopped");
  };
  EXPECT_THAT([&] { count_zip_entries(hidden, 100'000, stop_at_the_second_look); },
              is_refused("stopped"));
}

TEST_F(Runtimes, AnArchiveWhoseEndRecordsDisagreeWithItsDirectoryIsRefused) {
  const std::string archive = make_zpk("1.0", {{"a", "x"}});
  // Where the end record starts. After announcing() the 64-bit record starts at this same place.
  const std::size_t end = archive.size() - 22;
  // Overwrites bytes in a copy and keeps its length, so no other offset moves.
  const auto patched = [&](std::size_t offset, const std::string& bytes) {
    return std::string(archive).replace(offset, bytes.size(), bytes);
  };
  std::string second_end = archive;
  // Puts an empty end record between the directory and the real one.
  second_end.insert(end, "PK\5\6" + std::string(18, '\0'));
  // The directory's size stands at offset 12 of the 22 bytes, which is 10 from the end. Adding 22
  // makes the directory seem to reach the real end record, so its place looks right and only the
  // walk finds that the headers stop early.
  second_end.replace(second_end.size() - 10, 4,
                     little_endian(little_endian_value(archive, end + 12) + 22, 4));
  // A count that disagrees is refused whether it is too low or too high, and a 16-bit count other
  // than 0xFFFF must be right even beside a correct 64-bit one. The prefix moves everything by 6
  // bytes, so the recorded offset no longer fits.
  const std::pair<std::string, const char*> cases[] = {
      {counting(archive, 1), "end records count 1, and its directory holds 2 entries"},
      {counting(archive, 3), "end records count 3, and its directory holds 2 entries"},
      {counting(announcing(archive, 2), 1),
       "end records count 1, and its directory holds 2 entries"},
      {announcing(archive, 3), "end records count 3, and its directory holds 2 entries"},
      {"prefix" + archive, "places the directory elsewhere"},
      {patched(end + 16, little_endian(little_endian_value(archive, end + 16) + 1, 4)),
       "places the directory elsewhere"},
      {patched(end + 4, little_endian(1, 2)), "speaks of other volumes"},
      {second_end, "its directory ends before its end records"},
      {announcing(archive, 2).replace(end, 4, "PK\6\5"), "64-bit end records are damaged"},
  };
  for (const auto& [bytes, refusal] : cases) {
    EXPECT_THAT([&archive = bytes] { read_zpk_info(archive); }, is_refused(refusal)) << refusal;
  }
}

TEST_F(Runtimes, AnExtractionThatIsToldToStopStopsAndSaysSo) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THAT(
      [&] {
        extract_zpk(make_zpk("1.0", {{"a", "x"}}), out, {}, stop.get_token());
      },
      is_refused("the extraction was stopped"));
  // is_empty() throws for a missing path, so the folder itself must have been created before the
  // stop was noticed.
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(Runtimes, AnOpenedArchiveSeesEveryWriteToItsFile) {
  const std::string bytes = make_zpk("1.0");
  const upath archive = top / "a.zpk";
  const upath link = top / "link";
  // The same bytes in the same file, as a copy that keeps the file's times writes them.
  const auto rewrite_keeping_its_time = [&] {
    const auto written = fs::last_write_time(archive);
    test::write_file(archive, bytes);
    // With the modification time put back, neither the size, the contents nor this time shows the
    // write. has_changed() has to learn of it from something else.
    fs::last_write_time(archive, written);
  };
  const struct {
    const char* what;
    std::function<void()> before_the_opening, after_it;
  } cases[] = {
      {"written", [] {}, [&] { test::write_file(archive, bytes); }},
      {"written and linked", [] {},
       [&] {
         rewrite_keeping_its_time();
         fs::create_hard_link(archive, link);
       }},
      {"written and unlinked", [&] { fs::create_hard_link(archive, link); },
       [&] {
         rewrite_keeping_its_time();
         fs::remove(link);
       }},
      {"only linked", [] {}, [&] { fs::create_hard_link(archive, link); }},
  };
  // Each round opens the archive after the first step, so a link made there belongs to the state
  // that is compared against. Only the second step must count as a change.
  for (const auto& change : cases) {
    // Creating a hard link fails when its name exists, so the one from the round before has to go.
    // Removing a missing file is no error.
    fs::remove(link);
    test::write_file(archive, bytes);
    change.before_the_opening();
    const ZPKFile opened(archive);
    EXPECT_FALSE(opened.has_changed()) << change.what;
    change.after_it();
    EXPECT_TRUE(opened.has_changed()) << change.what;
  }
}

/// An ELF file of this machine's that has a table of functions, or one of its faults.
std::string library(const std::function<void(std::string&)>& spoil = {}) {
  // `spoil` gets a copy in memory, so the library on disk stays as it was built.
  std::string bytes = test::read_file(COMPONENT_LIBRARY);
  if (spoil) spoil(bytes);
  return bytes;
}

void set_half(std::string& bytes, std::size_t offset, std::uint16_t value) {
  // Copies bytes because `offset` may not be aligned for a 16-bit value. The value keeps this
  // machine's byte order, like the header it goes into.
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

/// An archive of `lib/calc.so` with `manifest`.
std::string with_manifest(const std::string& manifest, const std::string& library_bytes) {
  return test::make_zip({{"manifest.json", manifest}, {"lib/calc.so", library_bytes}});
}

TEST_F(Runtimes, ANativeLibraryIsCheckedWithoutRunningIt) {
  test::write_runtime(top / "runtime", "1.0");
  // What makes a runtime native: the library that its worker and its components link to.
  test::write_file(top / "runtime/lib/libzeb_messages.so", "");
  const VTXInstallation runtime(top / "runtime");
  EXPECT_TRUE(runtime.is_native());
  const auto with_library = [](const std::string& name, const std::string& bytes) {
    return with_manifest(R"({"runtime": "1.0", "library": ")" + name + "\"}", bytes);
  };
  const char* const needs_a_library = R"(manifest.json needs a "library" such as "libcalc.so")";
  // A null refusal means that the archive is accepted. The first 40 bytes are shorter than an ELF
  // header, whereas 4096 hold the header but not all that it refers to, hence the two messages.
  // The class and the byte order are each 1 or 2, and `^= 3` turns one into the other, so the
  // result is wrong on any machine.
  const std::pair<std::string, const char*> cases[] = {
      {with_manifest(R"({"runtime": "1.0"})", library()), needs_a_library},
      {with_manifest(R"({"runtime": "1.0", "library": 5})", library()), needs_a_library},
      {with_library("lib/calc.so", library()), nullptr},
      {with_library("lib/./calc.so", library()), nullptr},
      {with_library("lib/calc.so", "a text, and no library"), "'calc.so' is no ELF file"},
      {with_library("lib/calc.so", library().substr(0, 40)), "'calc.so' is no ELF file"},
      {with_library("lib/calc.so", library().substr(0, 4096)), "is cut short"},
      {with_library("calc.so", library()), "'calc.so' is not in the archive"},
      {with_library("lib", library()), "'lib' is no regular file"},
      {with_library("../lib/calc.so", library()), "lies outside the component"},
      {with_library("lib/calc.so", library([](auto& b) { b[EI_CLASS] ^= 3; })),
       "is not of this machine's class"},
      {with_library("lib/calc.so", library([](auto& b) { b[EI_DATA] ^= 3; })),
       "is not in this machine's byte order"},
      {with_library("lib/calc.so",
                    library([](auto& b) { set_half(b, offsetof(ElfW(Ehdr), e_machine), 2); })),
       "is built for another architecture (ELF machine 2"},
      {with_library("lib/calc.so",
                    library([](auto& b) { set_half(b, offsetof(ElfW(Ehdr), e_type), ET_EXEC); })),
       "is no shared object"},
      {with_library("lib/calc.so", library([](auto& b) {
                      for (auto at = b.find("zeb_functions_v1"); at != b.npos;
                           at = b.find("zeb_functions_v1", at)) {
                        // Turns the final 1 of the name into 0, in every place where it occurs.
                        // The length stays the same, so no offset in the file moves, and the
                        // search can go on from `at` because the text there no longer matches.
                        b[at + 15] = '0';
                      }
                    })),
       "has no function 'zeb_functions_v1' among its dynamic symbols"},
  };
  for (const auto& [archive, refusal] : cases) {
    test::write_file(top / "a.zpk", archive);
    fs::remove_all(out);
    // Opens the archive anew inside the call, after this round's file has been written.
    const auto extract = [&] { runtime.extract_zpk(ZPKFile(top / "a.zpk"), out); };
    if (refusal) {
      EXPECT_THAT(extract, is_refused(refusal));
    } else {
      EXPECT_NO_THROW(extract());
    }
  }
}

TEST_F(Runtimes, AForeignRuntimeGetsAnArchiveWhateverItsManifestSaysBesideTheRuntime) {
  test::write_runtime(top / "runtime", "1.0");
  const VTXInstallation runtime(top / "runtime");
  // Without lib/libzeb_messages.so the runtime is not native, and then neither the "library" value
  // nor the library itself is checked.
  EXPECT_FALSE(runtime.is_native());
  for (const char* manifest : {R"({"runtime": "1.0"})", R"({"runtime": "1.0", "library": 5})",
                               R"({"runtime": "1.0", "library": "../not/a/path/of/ours"})",
                               R"({"runtime": "1.0", "library": "lib/calc.so"})"}) {
    test::write_file(top / "a.zpk", with_manifest(manifest, "no library of ours"));
    fs::remove_all(out);
    EXPECT_NO_THROW(runtime.extract_zpk(ZPKFile(top / "a.zpk"), out)) << manifest;
    // The file is no ELF file at all, and it must arrive unchanged.
    EXPECT_EQ(test::read_file(out / "lib/calc.so"), "no library of ours");
  }
}

TEST_F(Runtimes, NoPartOfAnArchiveAndNoDamagedContentIsAccepted) {
  const std::string archive = make_zpk("1.0", {{"a", "the contents"}, {"b", "more"}});
  // Covers every proper prefix, from no bytes at all to all but the last one.
  for (std::size_t size = 0; size < archive.size(); ++size) {
    EXPECT_THROW(unpack(archive.substr(0, size)), std::runtime_error) << size;
  }
  std::string damaged = archive;
  // Needs the text to stand uncompressed in the archive, or find() would not locate it. One
  // changed letter leaves the structure intact, so only the checksum can tell.
  damaged[damaged.find("the contents")] = 'T';
  EXPECT_THAT([&] { unpack(damaged); }, is_refused("CRC"));
}

TEST_F(Runtimes, AnArchiveNeedsAManifestThatNamesARuntime) {
  // Parsing asks only for the runtime. A "library" of the wrong type is left to the check that a
  // native runtime makes.
  EXPECT_EQ(parse_manifest(R"({"library": 1, "runtime": "3.7"})").runtime,
            util::VersionNumber(3, 7));
  // In turn: no JSON, no object, no runtime, a number in place of a string, and a version without
  // its second part.
  for (const char* bad : {"", "[]", "{}", R"({"runtime": 1.0})", R"({"runtime": "1"})"}) {
    EXPECT_THAT([&] { parse_manifest(bad); }, is_refused("manifest.json")) << bad;
  }
  // A manifest counts only at the top of the archive, not in a folder.
  const std::string nested = test::make_zip({{"a/manifest.json", R"({"runtime": "1.0"})"}});
  EXPECT_THAT([&] { unpack(nested); }, is_refused("no manifest.json"));
  // 2 MiB of blanks must be refused for their size, before they are judged as JSON.
  const std::string huge = test::make_zip({{"manifest.json", std::string(2 << 20, ' ')}});
  EXPECT_THAT([&] { unpack(huge); }, is_refused("too large"));
}

}  // namespace
}  // namespace torv::vtx_install
