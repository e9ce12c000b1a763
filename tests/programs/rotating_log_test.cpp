#include "programs/rotating_log.hpp"

#include <gmock/gmock.h>

#include "foundation/util/filesystem.hpp"
#include "tests/support/files.hpp"

namespace torv::rotatelogs {
namespace {

using namespace testing;
namespace fs = std::filesystem;

struct Rotation : Test {
  /// Every file below the folder, with its contents.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      if (entry.is_regular_file()) found[relative(entry, top)] = test::read_file(entry);
    }
    return found;
  }

  const util::filesystem::temporary_directory folder;
  const fs::path top = folder.path();
  const fs::path log = top / "main.log";
};

TEST_F(Rotation, HappensBetweenLinesHoweverTheInputIsSplit) {
  const std::string input = "one\ntwo\nsix\na line above the size\nrest\nend";
  for (std::size_t split = 0; split <= input.size(); ++split) {
    fs::remove_all(top / "old");
    test::write_file(log, "was\n");
    RotatingLog rotating(log, top / "old", 8, 0);
    rotating.append(input.substr(0, split));
    rotating.append(input.substr(split));
    EXPECT_THAT(files(), ElementsAre(Pair("main.log", "rest\nend"),
                                     Pair("old/main.000001.log", "was\none\n"),
                                     Pair("old/main.000002.log", "two\nsix\n"),
                                     Pair("old/main.000003.log", "a line above the size\n")))
        << split;
  }
}

TEST_F(Rotation, OnlyItsOwnOldestArchivesAreDeleted) {
  for (const char* name : {"main.999999.log", "main.1.log", "other.000001.log", "main.notes.log"}) {
    test::write_file(top / name, "before\n");
  }
  RotatingLog(log, top, 1, 4).append("a\nb\nc\n");
  EXPECT_THAT(files(), UnorderedElementsAre(Key("main.1.log"), Key("other.000001.log"),
                                            Key("main.notes.log"), Pair("main.1000001.log", "b\n"),
                                            Pair("main.1000002.log", "c\n"), Pair("main.log", "")));
}

TEST_F(Rotation, NoLineIsLostWhileTheArchiveIsOutOfReach) {
  test::write_file(top / "old", "a file in the way");
  RotatingLog rotating(log, top / "old", 1, 0);
  rotating.append("a\nb\n");
  fs::remove(top / "old");
  rotating.append("c\n");
  EXPECT_THAT(files(), ElementsAre(Pair("main.log", ""), Pair("old/main.000001.log", "a\nb\nc\n")));
}

TEST_F(Rotation, ASizeOfZeroNeverRotates) {
  RotatingLog(log, top, 0, 1).append("a\nb\n");
  EXPECT_THAT(files(), ElementsAre(Pair("main.log", "a\nb\n")));
}

}  // namespace
}  // namespace torv::rotatelogs
