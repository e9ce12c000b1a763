#include <sstream>

#include <gmock/gmock.h>
#include <google/protobuf/text_format.h>

#include "proto/torv.master.VORTANResult.pb.h"
#include "src/front_end/console/console_text.hpp"

namespace torv::master::front_end::console {
namespace {

std::string printed(const std::string& encoded) {
  std::ostringstream out;
  print_result(out, encoded);
  return out.str();
}

std::string doubles(const std::string& shape, const std::string& elements) {
  return "lhs { type: DOUBLE dimension: [" + shape +
         "] [torv.master.VORTAN_Array.qodouble] { elements: [" + elements + "] } }";
}

TEST(ConsoleText, PrintsMatricesAndNamesWhatItCannotPrint) {
  const std::pair<std::string, std::string> cases[] = {
      {doubles("2, 2", "1, 2, 3, 4.5"), "1,3;\n2,4.5\n\n"},
      {doubles("", "7") + doubles("2", "1, 2"), "7\n\n1;\n2\n\n"},
      {doubles("0, 3", ""), "\n"},
      {doubles("2, 2", "1, 2, 3"), "<DOUBLE array 2x2>\n\n"},
      {doubles("1, 1, 2", "1, 2"), "<DOUBLE array 1x1x2>\n\n"},
      {doubles("4294967296, 4294967296", ""), "<DOUBLE array 4294967296x4294967296>\n\n"},
      {"lhs { type: CELL dimension: 3 }", "<CELL array 3x1>\n\n"},
      {"error { message: 'it failed' }", "Error: it failed\n"}};
  for (const auto& [text, expected] : cases) {
    VORTAN_Result result;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &result)) << text;
    EXPECT_EQ(printed(result.SerializeAsString()), expected);
  }
  EXPECT_THAT(printed("\xff"), testing::StartsWith("Error: "));
}

TEST(ConsoleText, ReadsCommandsAndNumbers) {
  EXPECT_EQ(parse_command_line("comp fn 2 5").value().first_input, " 5");
  EXPECT_EQ(parse_command_line("comp fn -1 ").value().nargout, -1);
  for (const char* bad : {"comp fn 1", "comp fn x ", "comp", "  "}) {
    EXPECT_FALSE(parse_command_line(bad)) << bad;
  }
  for (const char* good : {"+1.5e3", "-inf", "+NAN", "nan(1)"}) {
    EXPECT_TRUE(parse_input(good)) << good;
  }
  for (const char* bad : {"1e", "1 2", "0x10", "one"}) EXPECT_FALSE(parse_input(bad)) << bad;
}

}  // namespace
}  // namespace torv::master::front_end::console
