/*
 * Converts text between the bytes of the outside world and UTF-16 strings, and answers what the
 * process uses as locale, encoding and working directory. Both encodings are fixed as UTF-8,
 * whatever locale the environment names.
 */
#include "foundation/i18n/i18n.hpp"

#include <algorithm>
#include <charconv>

namespace torv::i18n {

std::deque<zu::ustring> arguments_converter(int argc, const char* const* argv) {
  std::deque<zu::ustring> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(term_to_ustring(argv[i]));
  return arguments;
}

bool url_decode(std::string_view text, zu::ustring& decoded) {
  // Plain ASCII, as most names are, is the same in UTF-16 code unit by code unit.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '%'; })) {
    decoded.resize(text.size());  // assigning the bytes would convert them into a copy first
    std::copy(text.begin(), text.end(), decoded.begin());
    return true;
  }

  // Escapes are resolved into bytes first and checked as a whole, since one character may span
  // several: "%C3%A9" becomes the bytes C3 A9, a single "é". On failure decoded is left as it was.
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '%') {
      if (text.size() - i < 3) return false;
      const char* const digits = text.data() + i + 1;
      // Comparing the end pointer demands two hex digits: for "%4G" the conversion stops after the
      // 4.
      if (std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2) return false;
      i += 2;
    }
    bytes += static_cast<char>(byte);
  }
  if (!zu::is_valid_utf8(bytes)) return false;
  decoded = zu::from_bytes(bytes);
  return true;
}

std::string global_locale() {
  // In the order of precedence that POSIX gives them; an empty value counts as unset.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (const auto name = zu::i18n::getenv(variable); !name.empty()) return zu::to_bytes(name);
  }
  return "C";
}

std::string global_encoding() { return "UTF-8"; }
std::string terminal_encoding() { return "UTF-8"; }

zu::filesystem::upath current_path() { return zu::filesystem::get_current_path(); }
void current_path(const zu::filesystem::upath& path) { std::filesystem::current_path(path); }

}  // namespace torv::i18n
