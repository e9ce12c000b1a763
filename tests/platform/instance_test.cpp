/*
 * Checks how an instance's folder is found, how its version and UUID are read, and how both
 * formats of the main configuration become command-line arguments. The fixture gives each test a
 * new temporary folder with an instance inside, while the parser tests work on text alone.
 * Failures show in two ways: find_root() and parse_xml_config() throw, whereas the functions that
 * read an instance's files return an error code and write the reason to `err`.
 */
#include "platform/instance/instance.hpp"

#include <boost/uuid/uuid_io.hpp>
#include <gmock/gmock.h>

#include "foundation/util/filesystem.hpp"
#include "platform/instance/main_config.hpp"
#include "tests/support/files.hpp"

namespace torv::instance {
namespace {

using namespace testing;
using zu::filesystem::upath;

auto throws_with(const std::string& text) {
  return ThrowsMessage<std::runtime_error>(HasSubstr(text));
}

struct Instance : Test {
  // Nothing else creates `root`, so this write has to make the folder as well as the file that
  // marks it as an instance.
  Instance() { test::write_file(root / ".zeb_version", "2.10\n"); }

  // Must stay the first member: `outside` and `root` are initialised from its path, in the order
  // of declaration.
  const util::filesystem::temporary_directory folder;
  const upath outside = folder.path();
  const upath root = outside / "instance";
  std::ostringstream err;
};

TEST_F(Instance, IsFoundFromItselfAndFromBelow) {
  const upath below = root / "a" / "b";
  std::filesystem::create_directories(below);
  const auto find = [](const upath& start, const cli::ustring_args& arguments) {
    return find_root(start, arguments);
  };
  // Relative to the working directory of the process, not to `outside`, from which the search
  // starts. The option's value must be resolved against the former.
  const upath relative = std::filesystem::relative(below);

  EXPECT_EQ(find(root, {u"zeb"}), root);
  EXPECT_EQ(find(below, {u"zeb"}), root);
  EXPECT_EQ(find(outside, {u"zeb", u"-C", relative.text()}), root);

  EXPECT_THAT([&] { find(outside, {u"zeb"}); }, throws_with("Server instance not specified"));
  EXPECT_THAT([&] { find(root, {u"zeb", u"-C"}); }, throws_with("Missing instance directory"));
  // The option is recognised even as the very first argument, where the other cases have the
  // program's name.
  EXPECT_THAT([&] { find(root, {u"-C", u"/nowhere"}); }, throws_with("'/nowhere' does not exist"));
  EXPECT_THAT(
      [&] {
        // The folder above the instance has no version file. The message keeps the path as it was
        // given, with its `..`.
        find(root, {u"-C", (root / "..").text()});
      },
      throws_with("valid instance ('" + root.native() + "/../.zeb_version' not found)"));
}

TEST_F(Instance, VersionAndUuidAreReadOrTheirFileIsNamed) {
  util::VersionNumber version(0, 0);
  // These functions return an error code, so false means success.
  EXPECT_FALSE(read_instance_version(root, version, err));
  EXPECT_EQ(version, util::VersionNumber(2, 10));
  boost::uuids::uuid uuid{};
  // There is no UUID file yet. With false as the last argument this failure is not reported, which
  // is why `err` is still empty below.
  EXPECT_TRUE(get_instance_uuid(root, uuid, err, false));
  test::write_file(root / ".zeb_uuid", "01234567-89ab-cdef-0123-456789abcdef\n");
  EXPECT_FALSE(get_instance_uuid(root, uuid, err, false));
  EXPECT_EQ(to_string(uuid), "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(err.str(), "");

  test::write_file(root / ".zeb_version", "two");
  test::write_file(root / ".zeb_uuid", "0123");
  EXPECT_EQ(read_instance_version(root, version, err).value(), 17);
  EXPECT_TRUE(get_instance_uuid(root, uuid, err, false));
  cli::ustring_args arguments;
  EXPECT_EQ(read_xml_main_config(root, arguments, err).value(), 17);
  // `err` has gathered the reports of all three failed calls, and each must name its own file.
  EXPECT_THAT(err.str(), AllOf(HasSubstr("/.zeb_version'"), HasSubstr("/.zeb_uuid'"),
                               HasSubstr("/config/main_config.xml': No such file")));
}

TEST(MainConfig, LegacyLinesAreSplitAtTheFirstBlank) {
  // Trailing blanks, carriage returns and backslashes go, but a blank before a backslash stays,
  // hence "x ". A backslash joins no lines, and `#` starts a comment only at the start of a line.
  // For `--last \` nothing remains as a value, so the name stands alone.
  std::istringstream lines(
      "  # a comment\n\n--flag\r\n--driver   echo a # b \r\n--one x \\\n--two\ty\\\\\n--last \\");
  EXPECT_THAT(parse_legacy_config_lines(lines),
              ElementsAre(u"--flag", u"--driver", u"echo a # b", u"--one", u"x ", u"--two", u"y",
                          u"--last"));
}

TEST(MainConfig, XmlElementsBecomeOptionsInOrder) {
  // Blanks around a value are trimmed, those inside CDATA are kept, and text and CDATA are joined
  // into one value. An empty element gives a name without a value.
  EXPECT_THAT(parse_xml_config("<?xml version='1.0'?><!-- c --><config><b>\n 1 </b><a/><!-- c -->"
                               "<b>x &amp;<![CDATA[ <y>]]></b></config>",
                               "c.xml"),
              ElementsAre(u"--b", u"1", u"--a", u"--b", u"x & <y>"));
}

TEST(MainConfig, BadXmlIsReportedWithItsLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "c.xml:1: "},
      {"<config>\n<a/>\n<http>80</htpp>\n</config>", "c.xml:3: "},
      {"\n<settings/>", "c.xml:2: expected the element <config>"},
      {"<config/>\n<config/>", "c.xml:2: expected nothing after"},
      {"<config>\n<a/>--http 80</config>", "c.xml:2: expected an option's element"},
      {"<config>\n<log-stdout on='no'/></config>", "c.xml:2: <log-stdout> takes no attribute"},
      {"<config><http>\n<port/></http></config>", "c.xml:2: <http> takes no element"},
  };
  for (const auto& bad : cases) {
    EXPECT_THAT([&] { parse_xml_config(bad.first, "c.xml"); }, throws_with(bad.second));
  }
}

}  // namespace
}  // namespace torv::instance
