#include "foundation/zu/ustring.hpp"

#include <cstdlib>
#include <iterator>

#include <boost/locale/utf.hpp>

namespace zu {
namespace {

namespace utf = boost::locale::utf;

constexpr utf::code_point escape_base = 0xDC00;
constexpr utf::code_point replacement_character = 0xFFFD;

/// Re-encodes `text`, asking `repair` for each code unit that starts no valid sequence.
template <class To, class From, class Repair>
std::basic_string<To> convert(std::basic_string_view<From> text, Repair repair) {
  std::basic_string<To> result;
  result.reserve(text.size());
  for (auto position = text.begin(); position != text.end();) {
    auto next = position;
    const utf::code_point c = utf::utf_traits<From>::decode(next, text.end());
    if (c == utf::illegal || c == utf::incomplete) {
      repair(*position++, result);
    } else {
      utf::utf_traits<To>::encode(c, std::back_inserter(result));
      position = next;
    }
  }
  return result;
}

void append_replacement(std::string& out) {
  utf::utf_traits<char>::encode(replacement_character, std::back_inserter(out));
}

}  // namespace

ustring from_bytes(std::string_view bytes) {
  return convert<char16_t>(bytes, [](char byte, ustring& out) {
    out += static_cast<char16_t>(escape_base + static_cast<unsigned char>(byte));
  });
}

std::string to_bytes(ustring_view text) {
  return convert<char>(text, [](char16_t unit, std::string& out) {
    if (unit < escape_base + 0x80 || unit > escape_base + 0xFF) return append_replacement(out);
    out += static_cast<char>(unit - escape_base);
  });
}

bool is_valid_utf8(std::string_view bytes) {
  for (auto position = bytes.begin(); position != bytes.end();) {
    const utf::code_point c = utf::utf_traits<char>::decode(position, bytes.end());
    if (c == utf::illegal || c == utf::incomplete) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  return convert<char>(bytes, [](char, std::string& out) { append_replacement(out); });
}

ustring i18n::getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? from_bytes(value) : ustring();
}

}  // namespace zu
