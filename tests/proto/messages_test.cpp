#include <boost/algorithm/hex.hpp>
#include <boost/algorithm/string/erase.hpp>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "proto/torv.master.HTTPErrorInfo.pb.h"
#include "proto/torv.master.VORTANParams.pb.h"
#include "proto/torv.master.VORTANRequestCreated.pb.h"
#include "proto/torv.master.VORTANRequestNotification.pb.h"
#include "proto/torv.master.VORTANResult.pb.h"

namespace torv::master {
namespace {

/// A message in the text format, with "[x]" for the extension x of an array.
template <class Message>
Message from_text(std::string text) {
  for (auto at = text.find('['); at != text.npos; at = text.find('[', at + 1)) {
    text.insert(at + 1, "torv.master.VORTAN_Array.");
  }
  Message message;
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);
  EXPECT_TRUE(parser.ParseFromString(text, &message)) << text;
  return message;
}

template <class Message>
void expect_bytes(const std::string& text, const std::string& hex) {
  EXPECT_EQ(boost::algorithm::hex(from_text<Message>(text).SerializePartialAsString()),
            boost::erase_all_copy(hex, " "))
      << text;
}

template <class Message>
bool is_complete(const std::string& text) {
  return from_text<Message>(text).IsInitialized();
}

TEST(Messages, EveryClassOfArrayHasItsWireFormat) {
  const std::pair<const char*, const char*> cases[] = {
      {"type: UINT8 dimension: 1 dimension: 3 [uint8] {elements: '\\1\\2\\377'}",
       "0800 12020103 8201 05 0A030102FF"},
      {"type: INT8 [int8] {elements: 'a' imag_elements: 'b'}", "0801 8A01 06 0A0161 120162"},
      {"type: UINT16 [uint16] {elements: 300 imag_elements: 1}", "0802 9201 07 0A02AC02 120101"},
      {"type: INT16 [int16] {elements: -1}", "0803 9A01 0C 0A0A FFFFFFFFFFFFFFFFFF01"},
      {"type: UINT32 [uint32] {elements: 1}", "0804 A201 06 0A04 01000000"},
      {"type: INT32 [int32] {elements: -2}", "0805 AA01 06 0A04 FEFFFFFF"},
      {"type: UINT64 [uint64] {elements: 4294967296}", "0806 B201 07 0A05 8080808010"},
      {"type: INT64 [int64] {elements: -1}", "0807 BA01 0C 0A0A FFFFFFFFFFFFFFFFFF01"},
      {"type: SINGLE [single] {elements: 1}", "0808 C201 06 0A04 0000803F"},
      {"type: DOUBLE dimension: 1 [qodouble] {elements: 2.5}",
       "0809 120101 CA01 0A 0A08 0000000000000440"},
      {"type: LOGICAL [logical] {elements: true}", "080A D201 03 0A0101"},
      {"type: CHAR [qochar] {elements: 65}", "080B DA01 03 0A0141"},
      {"type: STRUCT [struct_] {field_names: 'x' elements {type: CHAR}}",
       "080C EA01 07 0A0178 1202080B"},
      {"type: CELL [cell] {elements {type: CHAR}}", "080D E201 04 0A02080B"},
      {"type: SPARSE [sparse] {type: LOGICAL ir: 1 jc: 2 [Sparse.qosparsedouble] {} "
       "[Sparse.logical] {}}",
       "080E F201 0E 0801 120101 1A0102 820100 8A0100"},
  };
  for (const auto& [text, hex] : cases) expect_bytes<VORTAN_Array>(text, hex);
  EXPECT_EQ(VORTAN_Array().type(), VORTAN_Array::DOUBLE);
}

TEST(Messages, TheRecordsHaveTheirWireFormats) {
  expect_bytes<HTTPErrorInfo>("http_code: 404 http_message: 'x' http_body: 'y'",
                              "089403 120178 1A0179");
  expect_bytes<VORTAN_Params>("nargout: -1 rhs {type: CHAR}", "08FFFFFFFFFFFFFFFFFF01 1202080B");
  expect_bytes<VORTAN_Result>(
      "lhs {type: CHAR} error {message: 'm' identifier: 'i' stack {file: 'f' name: 'n' line: 7} "
      "report: 'r'}",
      "0A02080B 1213 0A016D 120169 1A08 0A0166 12016E 1807 220172");
  expect_bytes<VORTANRequestCreated>(
      "info {last_modified: 1 state: UNKNOWN_STATE worker: 'w'} request_url: 'r' "
      "subscription_url: 's' allowed_operations {op {type: SUBSCRIBE url: 'u'}}",
      "0A07 0801 1007 220177 120172 1A0173 2207 0A05 0807 120175");
  expect_bytes<VORTANRequestNotification>(
      "current_time: 1 updated {url: 'u' info {}} deleted: 'd' unsubscribed {url: 'u' client: 'c'}",
      "0801 1205 0A0175 1200 1A0164 2206 0A0175 120163");
}

TEST(Messages, RequiredFieldsAreRequiredAtEveryDepth) {
  EXPECT_TRUE(is_complete<VORTAN_Params>("nargout: 0 rhs {type: DOUBLE}"));
  EXPECT_TRUE(is_complete<VORTAN_Result>(""));
  EXPECT_TRUE(is_complete<VORTANRequestCreated>("request_url: 'r'"));

  EXPECT_FALSE(is_complete<VORTAN_Params>(""));
  EXPECT_FALSE(is_complete<VORTAN_Params>("nargout: 1 rhs {type: CELL [cell] {elements {}}}"));
  EXPECT_FALSE(is_complete<VORTAN_Array>("type: UINT8 [uint8] {}"));
  EXPECT_FALSE(is_complete<VORTAN_Array>("type: SPARSE [sparse] {}"));
  EXPECT_FALSE(is_complete<VORTAN_Result>("error {message: 'm' stack {file: 'f' name: 'n'}}"));
  EXPECT_FALSE(is_complete<HTTPErrorInfo>("http_code: 404"));
  EXPECT_FALSE(is_complete<VORTANRequestNotification>(
      "current_time: 1 updated {url: 'u' info {last_modified: 1}}"));
}

}  // namespace
}  // namespace torv::master
