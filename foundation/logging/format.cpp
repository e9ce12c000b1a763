#include "foundation/logging/format.hpp"

#include <cstdio>
#include <ctime>

#include <boost/json/serialize.hpp>

#include "foundation/json/json.hpp"
#include "foundation/zu/ustring.hpp"

namespace torv::logging {
namespace {

std::string format_time(std::chrono::system_clock::time_point time) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(time);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(whole);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time - whole);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[48];
  const std::size_t length = std::strftime(text, sizeof text, "%FT%T", &utc);
  std::snprintf(text + length, sizeof text - length, ".%06dZ", static_cast<int>(micros.count()));
  return text;
}

std::string escape_controls(std::string_view text) {
  constexpr char hex[] = "0123456789abcdef";
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      escaped += {'\\', 'x', hex[byte / 16], hex[byte % 16]};
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string format_text(const entry& entry) {
  std::string line = format_time(entry.time) + " [" +
                     std::to_string(static_cast<int>(entry.severity)) + "] " + entry.message;
  for (const auto& [name, value] : entry.attributes) line += ' ' + name + '=' + value;
  return escape_controls(line);
}

std::string format_json(const entry& entry) {
  boost::json::object object{{"time", format_time(entry.time)},
                             {"severity", static_cast<int>(entry.severity)},
                             {"message", zu::to_valid_utf8(entry.message)}};
  for (const auto& [name, value] : entry.attributes) object.emplace(name, zu::to_valid_utf8(value));
  return boost::json::serialize(object);
}

}  // namespace

std::string format(const entry& entry, log_format_type type) {
  return (type == log_format_type::json ? format_json(entry) : format_text(entry)) + '\n';
}

}  // namespace torv::logging
