/*
 * Checks the request parser with whole heads and with the same heads cut short at each byte.
 * parse() runs it over a copy of the text and returns the result with the offset at which the
 * parser stopped; if asked, it also renders the parsed head as one line, which is compared with a
 * literal. One test covers what is accepted, the other what is refused and at which byte.
 */
#include <gtest/gtest.h>

#include "foundation/http/request_parser.hpp"

namespace torv::http {
namespace {

using namespace std::string_literals;
using enum parse_result;

std::string repeat(const std::string& text, int count) {
  return count == 0 ? "" : text + repeat(text, count - 1);
}

// Prints each number of an IPv4 address in angle brackets, so that a host parsed as an address can
// be told from a name with dots in it.
std::string describe(const zero_copy_server& server) {
  std::string text = server.userinfo.empty() ? "" : std::string(server.userinfo) + "@";
  if (const auto* address = std::get_if<ipv4_address>(&server.host)) {
    for (const int number : *address) text += "<" + std::to_string(number) + ">";
  } else {
    text += std::get<std::string_view>(server.host);
  }
  return server.port ? text + " port " + std::to_string(*server.port) : text;
}

std::string describe(const request_target& target) {
  std::ostringstream out;
  if (const auto* asterisk = std::get_if<std::string_view>(&target.form)) out << *asterisk;
  if (const auto* authority = std::get_if<zero_copy_authority>(&target.form)) {
    out << "authority " << describe(authority->server);
  }
  if (const auto* uri = std::get_if<zero_copy_absolute_uri>(&target.form)) {
    out << uri->scheme << " ";
    if (const auto* hierarchy = std::get_if<zero_copy_hier_part>(&uri->part)) {
      // The question mark is printed even when authority and query are empty, so file:/a/b comes
      // out as "file ?[a][b]".
      const auto* net_path = std::get_if<zero_copy_net_path>(&hierarchy->path);
      out << (net_path ? describe(net_path->authority.server) : "") << "?" << hierarchy->query;
    } else {
      out << "opaque " << std::get<std::string_view>(uri->part);
    }
  }
  for (const path_segment& segment : target.segments()) {
    out << "[" << segment.text << "]";
    for (const auto& parameter : segment.parameters) out << "(" << parameter << ")";
  }
  if (target.query) out << "?" << *target.query;
  return out.str();
}

struct verdict {
  parse_result result;
  std::size_t offset;
  bool operator==(const verdict&) const = default;
};

/// Parses an exact copy, so that the sanitizer sees a look behind the end.
verdict parse(std::string_view text, std::string* description = nullptr) {
  const std::vector<char> bytes(text.begin(), text.end());
  const char* position = bytes.data();
  request_head head;
  const parse_result result = parse_request_head(position, position + bytes.size(), head);
  // The description has to be written here, because the head holds views into `bytes`, which ends
  // with this call.
  if (description) {
    *description = std::to_string(static_cast<int>(head.method)) + " " + describe(head.target) +
                   " " + std::to_string(head.version.major * 10 + head.version.minor);
    for (const auto& field : head.fields) {
      *description += " {" + std::string(field.name) + "=" + std::string(field.value) + "}";
    }
  }
  return {result, static_cast<std::size_t>(position - bytes.data())};
}

TEST(RequestParser, AcceptsAHeadOnceItsLastByteHasCome) {
  // host:80 also fits the form of a URI, with scheme host and opaque part 80, and is parsed as
  // one; 1.a.:80 becomes an authority, since no scheme starts with a digit. The last case fills
  // the head to its limits of 20 segments and 50 fields; one more of either is refused in the next
  // test.
  const std::pair<std::string, std::string> cases[] = {
      {"GET / HTTP/1.1", "1 [] 11"},
      {"PUT/x HTTP/1.0", "4 [x] 10"},
      {"GET /a:@&=+$,!'()*-._~/ HTTP/1.1", "1 [a:@&=+$,!'()*-._~][] 11"},
      {"HEAD \r\n\t/%41 HTTP / 1 . 1 ", "2 [%41] 11"},
      {"POST /app/fn;v=2;;w?x=/1 HTTP/1.1", "3 [app][fn](v=2)()(w)?x=/1 11"},
      {"OPTIONS * HTTP/2.0", "0 * 20"},
      {"DELETE http://u:p@h-1.x:8080/a?q HTTP/1.1", "5 http u:p@h-1.x port 8080?q[a] 11"},
      {"TRACE a+b://1.2.3.260 HTTP/1.1", "6 a+b <1><2><3><4>? 11"},
      {"GET file:/a/b HTTP/1.1", "1 file ?[a][b] 11"},
      {"CONNECT host:80 HTTP/1.1", "7 host opaque 80 11"},
      {"CONNECT 1.a.:80 HTTP/1.1", "7 authority 1.a. port 80 11"},
      {"GET / HTTP/1.1\r\nA~ : v \r\nB:\r\nC: 1\r\n 2\xff", "1 [] 11 {A~=v } {B=} {C=1\r\n 2\xff}"},
      {"GET / HTTP/1.1\r\nA:b: c\r\nB:\t d\t\r\nC:\r\n e", "1 [] 11 {A=b: c} {B=d\t} {C=e}"},
      {"GET " + repeat("/", 20) + " HTTP/1.1" + repeat("\r\na:b", 50),
       "1 " + repeat("[]", 20) + " 11" + repeat(" {a=b}", 50)},
  };
  for (const auto& [lines, expected] : cases) {
    SCOPED_TRACE(lines);
    const std::string head = lines + "\r\n\r\n";
    for (std::size_t size = 0; size < head.size(); ++size) {
      ASSERT_EQ(parse(head.substr(0, size)).result, incomplete) << size;
    }
    // Bytes behind the blank line are not touched: the offset stays at head.size() with or without
    // them.
    for (const char* behind : {"", " body"}) {
      std::string description;
      EXPECT_EQ(parse(head + behind, &description), (verdict{matched, head.size()}));
      EXPECT_EQ(description, expected);
    }
  }
}

TEST(RequestParser, RefusesAtTheSamePlaceWhereverTheInputEnds) {
  const std::string line = "GET / HTTP/1.1\r\n";
  // The refusal is expected exactly where `accepted` ends. For PUST that is offset 2: PU could
  // still become PUT, and the S rules it out. A percent sign without two hex digits is refused at
  // the sign itself, offset 6. The suffix s keeps the string with the NUL from ending there.
  const struct {
    std::string accepted, rest;
    parse_result result;
  } cases[] = {
      {"", "get / HTTP/1.1", unknown_method},
      {"PU", "ST / HTTP/1.1", unknown_method},
      {"GET /a", "%4 HTTP/1.1", unexpected_character},
      {"GET a.", "1 HTTP/1.1", unexpected_character},
      {"GET a", "- HTTP/1.1", unexpected_character},
      {"GET / HTTP/1.", "x", digit_expected},
      {"GET / HTTP/1.1", "\nA: b", cr_expected},
      {line, "No colon", cr_expected},
      {line + " ", "A: b", cr_expected},  // the break was only a blank
      {line, "A(: b", cr_expected},
      {line + "A: b", "\nContent-Length: 1", cr_expected},
      {line + "A: b\r", "Content-Length: 1", lf_expected},
      {line + "A:", "\nB: c", cr_expected},
      {line + "A: b\r", "\rB: c", lf_expected},
      {line + "A: b", "\0c"s, cr_expected},
      {line + repeat("a:b\r\n", 50), "a:b", capacity_exceeded},
      {"GET " + repeat("/", 21), " HTTP/1.1", capacity_exceeded},
      {"GET http://h" + repeat("/", 21), " HTTP/1.1", capacity_exceeded},
      {"GET /a;1;2;3;", "4 HTTP/1.1", capacity_exceeded},
  };
  for (const auto& bad : cases) {
    const std::string head = bad.accepted + bad.rest + "\r\n\r\n";
    SCOPED_TRACE(head);
    const verdict expected{bad.result, bad.accepted.size()};
    EXPECT_EQ(parse(head), expected);
    // A shorter input may not be enough to tell, but once it is refused, result and offset must be
    // those of the whole text.
    for (std::size_t size = 0; size < head.size(); ++size) {
      const verdict early = parse(head.substr(0, size));
      ASSERT_TRUE(early.result == incomplete || early == expected) << size;
    }
  }
}

}  // namespace
}  // namespace torv::http
