#include "platform/config/value_syntax.hpp"

#include <algorithm>
#include <limits>

#include "foundation/util/text.hpp"

namespace torv::config::syntax {
namespace {

using boost::none;
using boost::optional;
using std::string_view;
using util::parse_number;

struct cut_text {
  string_view head;
  optional<string_view> tail;  // none without a separator
};

cut_text cut(string_view text, char separator) {
  const auto at = text.find(separator);
  if (at == string_view::npos) return {text, none};
  return {text.substr(0, at), text.substr(at + 1)};
}

struct unit {
  string_view suffix;
  std::uint64_t factor;
};

optional<std::uint64_t> parse_quantity(string_view text, std::initializer_list<unit> units,
                                       std::uint64_t largest) {
  const auto digits = std::min(text.find_first_not_of("0123456789"), text.size());
  const auto number = parse_number<std::uint64_t>(text.substr(0, digits));
  for (const auto& [suffix, factor] : units) {
    if (number && text.substr(digits) == suffix && *number <= largest / factor) {
      return *number * factor;
    }
  }
  return none;
}

optional<std::uint64_t> parse_size(string_view text) {
  return parse_quantity(text, {{"", 1}, {"K", 1 << 10}, {"M", 1 << 20}, {"G", 1 << 30}},
                        std::numeric_limits<std::uint64_t>::max());
}

optional<util::duration> parse_duration(string_view text) {
  // A clock can still add this much to the present without overflowing.
  constexpr std::chrono::milliseconds longest = std::chrono::years(100);
  const auto milliseconds = parse_quantity(
      text, {{"ms", 1}, {"s", 1000}, {"m", 60'000}, {"h", 3'600'000}}, longest.count());
  if (!milliseconds) return none;
  return boost::posix_time::milliseconds(static_cast<std::int64_t>(*milliseconds));
}

optional<util::duration> parse_positive_duration(string_view text) {
  const auto span = parse_duration(text);
  return span == util::duration() ? none : span;
}

optional<unsigned> parse_thread_count(string_view text) {
  const unsigned threads = parse_number<unsigned>(text).value_or(0);
  return {threads >= 1 && threads <= 1024, threads};
}

optional<std::string> parse_bytes(string_view text) {
  return {!text.empty() && text.find('\0') == string_view::npos, std::string(text)};
}

optional<zu::ustring> parse_text(string_view text) { return parse_bytes(text).map(zu::from_bytes); }

optional<zu::filesystem::upath> parse_path(string_view text) {
  return parse_text(text).map([](const zu::ustring& name) { return zu::filesystem::upath(name); });
}

optional<zu::ustring> parse_host(string_view text) {
  const bool bracketed = text.starts_with('[') && text.ends_with(']');
  if (bracketed) text = text.substr(1, text.size() - 2);
  if (text.find_first_of(bracketed ? "[] " : "[] :") != string_view::npos) return none;
  return parse_text(text);
}

optional<HttpSettings> parse_endpoint(string_view text) {
  HttpSettings settings;
  if (const auto colon = text.rfind(':'); colon != string_view::npos) {
    settings.host(parse_host(text.substr(0, colon)));
    if (!settings.host()) return none;
    text.remove_prefix(colon + 1);
  }
  const auto port = parse_number<unsigned short>(text);
  if (!port) return none;
  settings.port(*port);
  return settings;
}

optional<LogHandlerInfo> parse_log_handler(string_view text) {
  const auto [format, command] = cut(text, ':');
  const auto line = command.flat_map(parse_bytes);
  if (line && format == "text") return LogHandlerInfo{*line, logging::log_format_type::text};
  if (line && format == "json") return LogHandlerInfo{*line, logging::log_format_type::json};
  return none;
}

optional<ProfileDirective> parse_profile_directive(string_view text) {
  const auto [state, category] = cut(text, ':');
  if ((state != "on" && state != "off") || (category && category->empty())) return none;
  return ProfileDirective(state == "on", std::string(category.value_or("")));
}

optional<util::ssl::peer_verification> parse_peer_verification(string_view text) {
  if (text == "none") return util::ssl::peer_verification::none;
  if (text == "optional") return util::ssl::peer_verification::optional;
  if (text == "required") return util::ssl::peer_verification::required;
  return none;
}

// "NAME=" is refused: its empty list would allow every component.
optional<util::ssl::client_table::value_type> parse_allowed_client(string_view text) {
  auto [name, rest] = cut(text, '=');
  if (name.empty()) return none;
  util::ssl::client_table::value_type client{std::string(name), {}};
  while (rest) {
    const auto [component, tail] = cut(*rest, ',');
    if (component.empty()) return none;
    client.second.insert(zu::from_bytes(component));
    rest = tail;
  }
  return client;
}

}  // namespace

const of<unsigned> count{"N", "a number from 0 to 4294967295", parse_number<unsigned>};
const of<unsigned> thread_count{"N", "a number from 1 to 1024", parse_thread_count};
const of<int> severity{"N", "a severity such as 2", parse_number<int>};
const of<std::uint64_t> size{"SIZE", "a size such as 4096, 64K, 16M or 2G, below 2^64", parse_size};
const of<util::duration> duration{
    "DURATION", "a duration such as 250ms, 30s, 5m or 12h, up to 100 years", parse_duration};
const of<util::duration> positive_duration{
    "DURATION", "a duration such as 250ms, 30s, 5m or 12h, above zero and up to 100 years",
    parse_positive_duration};
const of<zu::filesystem::upath> file{"FILE", "the path of a file", parse_path};
const of<zu::filesystem::upath> folder{"DIR", "the path of a folder", parse_path};
const of<zu::ustring> folder_name{"DIR", "the path of a folder", parse_text};
const of<zu::ustring> command{"COMMAND", "a shell command", parse_text};
const of<std::string> cipher_list{"LIST", "an OpenSSL cipher list", parse_bytes};
const of<HttpSettings> endpoint{"[HOST:]PORT",
                                "[HOST:]PORT, with a port up to 65535 and an IPv6 host in brackets",
                                parse_endpoint};
const of<LogHandlerInfo> log_handler{"text:COMMAND|json:COMMAND", "text:COMMAND or json:COMMAND",
                                     parse_log_handler};
const of<ProfileDirective> profile_directive{
    "on|off[:CATEGORY]", "on, off, on:CATEGORY or off:CATEGORY", parse_profile_directive};
const of<util::ssl::peer_verification> peer_verification{
    "none|optional|required", "none, optional or required", parse_peer_verification};
const of<util::ssl::client_table::value_type> allowed_client{
    "NAME[=COMPONENT,...]", "NAME or NAME=COMPONENT,...", parse_allowed_client};

}  // namespace torv::config::syntax
