#include "foundation/http/request_parser.hpp"

#include <algorithm>
#include <utility>

#include "foundation/http/detail/target_parser.hpp"

namespace torv::http {
namespace {

using detail::scanner;
namespace chars = detail::chars;

constexpr std::pair<std::string_view, request_method> methods[] = {
    {"POST", request_method::post},       {"GET", request_method::get},
    {"HEAD", request_method::head},       {"PUT", request_method::put},
    {"DELETE", request_method::delete_},  {"TRACE", request_method::trace},
    {"OPTIONS", request_method::options}, {"CONNECT", request_method::connect},
};

/// Stops on the first byte that differs.
bool literal(scanner& in, std::string_view text) {
  return std::all_of(text.begin(), text.end(), [&](char c) { return in.take(c); });
}

/// A line break that the next line's leading blank turns into white space.
bool fold(scanner& in) {
  return in.attempt([&] { return in.take('\r') && in.take('\n') && in.take_one_of(chars::blank); });
}

void skip_blanks(scanner& in) {
  if (!in.sees(chars::blank) && !in.next_is('\r')) return;  // the usual case: one look tells
  do in.take_run(chars::blank);
  while (fold(in));
}

/// `c`, and the blanks on either side of it.
bool separator(scanner& in, char c) {
  skip_blanks(in);
  if (!in.take(c)) return false;
  skip_blanks(in);
  return true;
}

parse_result line_end(scanner& in) {
  if (!in.take('\r')) return parse_result::cr_expected;
  return in.take('\n') ? parse_result::matched : parse_result::lf_expected;
}

request_method method(scanner& in) {
  const char* const first = in.position();
  const char* furthest = first;
  for (const auto& [token, value] : methods) {
    in.rewind(first);
    if (literal(in, token)) return value;
    furthest = std::max(furthest, in.position());
  }
  in.rewind(furthest);
  return request_method::none;
}

/// The version as nearly every client writes it, which the rules would read alike: no blanks, and a
/// next line that is there and does not continue this one.
bool usual_version(scanner& in, http_version& version) {
  constexpr std::string_view usual = "HTTP/1.1\r\n";
  const std::string_view ahead = in.ahead();
  if (ahead.size() <= usual.size() || !ahead.starts_with(usual) ||
      chars::contains(chars::blank, ahead[usual.size()])) {
    return false;
  }
  in.rewind(ahead.data() + usual.size());
  version = {1, 1};
  return true;
}

parse_result request_line(scanner& in, request_head& head) {
  head.method = method(in);
  if (head.method == request_method::none) return parse_result::unknown_method;
  skip_blanks(in);
  if (!detail::parse_request_target(in, head.target)) return parse_result::capacity_exceeded;
  skip_blanks(in);
  if (usual_version(in, head.version)) return parse_result::matched;
  if (!literal(in, "HTTP") || !separator(in, '/')) return parse_result::unexpected_character;
  if (!in.take_number(head.version.major)) return parse_result::digit_expected;
  if (!separator(in, '.')) return parse_result::unexpected_character;
  if (!in.take_number(head.version.minor)) return parse_result::digit_expected;
  skip_blanks(in);
  return line_end(in);
}

/// Stops on any CR that begins no fold, and on LF and NUL: other parsers end a line at those.
std::string_view field_value(scanner& in) {
  const char* const first = in.position();
  do in.take_run(chars::text);
  while (fold(in));
  return in.since(first);
}

/// A field as nearly every client writes it, which the rules would read alike: the colon right
/// behind the name, and a next line that is there and does not continue this one.
bool usual_field(scanner& in, request_head& head) {
  const auto of = [](chars::set classes) {
    return [=](char c) { return chars::contains(classes, c); };
  };
  const std::string_view ahead = in.ahead();
  const char* const end = ahead.end();
  const char* const colon = std::find_if_not(ahead.begin(), end, of(chars::token));
  if (colon == end || *colon != ':') return false;
  const char* const value = std::find_if_not(colon + 1, end, of(chars::blank));
  const char* const cr = std::find_if_not(value, end, of(chars::text));
  if (end - cr < 3 || cr[0] != '\r' || cr[1] != '\n' || chars::contains(chars::blank, cr[2])) {
    return false;
  }
  head.fields.push_back({{ahead.begin(), colon}, {value, cr}});
  in.rewind(cr + 2);
  return true;
}

parse_result header_fields(scanner& in, request_head& head) {
  while (in.sees(chars::token)) {
    if (head.fields.full()) return parse_result::capacity_exceeded;
    if (usual_field(in, head)) continue;
    const std::string_view name = in.take_run(chars::token);
    if (!separator(in, ':')) {
      in.rewind(name.data());
      break;
    }
    head.fields.push_back({name, field_value(in)});
    if (const parse_result result = line_end(in); result != parse_result::matched) return result;
  }
  return line_end(in);
}

}  // namespace

parse_result parse_request_head(const char*& position, const char* end, request_head& head) {
  scanner in(position, end);
  head.fields.clear();
  parse_result result = request_line(in, head);
  if (result == parse_result::matched) result = header_fields(in, head);
  position = in.position();
  return in.starved() ? parse_result::incomplete : result;
}

}  // namespace torv::http
