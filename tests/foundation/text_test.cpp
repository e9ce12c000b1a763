/*
 * Checks text conversions at their edges: bytes to strings and back, URL decoding, version numbers
 * and JSON layout. Most tests run a table of inputs through one function, with malformed input
 * beside the valid.
 */
#include <sstream>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "foundation/i18n/i18n.hpp"
#include "foundation/json/json.hpp"
#include "foundation/util/version_number.hpp"

namespace torv {
namespace {

TEST(Text, BytesSurviveTheRoundTripWhetherOrNotTheyAreUtf8) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain", true},         {"gr\xC3\xBCn \xF0\x9F\x98\x80", true},
      {"caf\xE9", false},      {"\xC0\xAF", false},  // overlong
      {"\xED\xB2\x80", false},                       // an encoded surrogate
      {"cut \xF0\x9F", false},
  };
  for (const auto& [bytes, valid] : cases) {
    EXPECT_EQ(zu::to_bytes(zu::from_bytes(bytes)), bytes);
    EXPECT_EQ(zu::filesystem::upath(zu::from_bytes(bytes)).native(), bytes);
    EXPECT_EQ(zu::is_valid_utf8(bytes), valid) << bytes;
    // Holds for the invalid rows too: whatever goes in, the result is valid.
    EXPECT_TRUE(zu::is_valid_utf8(zu::to_valid_utf8(bytes)));
  }
  EXPECT_EQ(zu::from_bytes("\xF0\x9F\x98\x80"), u"\U0001F600");
}

TEST(Text, UrlDecodingRefusesBadEscapesAndBadUtf8) {
  zu::ustring decoded;
  ASSERT_TRUE(i18n::url_decode("my%20app+%c3%BC", decoded));
  EXPECT_EQ(decoded, u"my app+\u00FC");
  // Decoding again into the same string replaces the earlier text.
  ASSERT_TRUE(i18n::url_decode("calc", decoded));
  EXPECT_EQ(decoded, u"calc");
  // A sign is no hex digit, though many number parsers accept one. The last two are well-formed
  // escapes whose bytes are not valid UTF-8.
  for (const char* bad : {"%", "a%4", "%4g", "%-1", "%+1", "%ff", "%C0%AF"}) {
    EXPECT_FALSE(i18n::url_decode(bad, decoded)) << bad;
  }
}

TEST(Text, VersionsOrderByNumberAndAnythingElseIsUnknown) {
  using util::VersionNumber;
  EXPECT_EQ(VersionNumber(" 2.10\n"), VersionNumber(2, 10));
  // Compared as text, "2.10" would come first.
  EXPECT_LT(VersionNumber("2.9"), VersionNumber("2.10"));
  EXPECT_LT(VersionNumber::unknown, VersionNumber(0, 0));
  // Blanks around a version are allowed, but not a blank inside it or a form feed. The last number
  // is too large for 32 bits.
  for (const char* bad :
       {"", "2", ".", "2.", ".1", "1.2.3", "-1.0", "1. 0", "\f1.0", "99999999999.0"}) {
    EXPECT_EQ(VersionNumber(bad), VersionNumber::unknown) << bad;
  }
}

TEST(Text, PrettyJsonIsIndented) {
  std::ostringstream out;
  json::Serializer().pretty_print(true).write(out,
                                              boost::json::parse(R"([{"a\"":null,"b":[]},1])"));
  EXPECT_EQ(out.str(), "[\n  {\n    \"a\\\"\": null,\n    \"b\": []\n  },\n  1\n]");
}

}  // namespace
}  // namespace torv
