#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "foundation/zu/upath.hpp"
#include "foundation/zu/ustring.hpp"

/// Text at the borders of the process. Terminals and file systems are taken to speak UTF-8; what
/// comes from them in any other encoding goes back to them unchanged.
namespace torv::i18n {

inline std::string ustring_to_utf8(zu::ustring_view text) { return zu::to_bytes(text); }

inline zu::ustring term_to_ustring(std::string_view text) { return zu::from_bytes(text); }
inline std::string ustring_to_native_filesystem(zu::ustring_view text) {
  return zu::to_bytes(text);
}

/// The command line, the program's path first.
std::deque<zu::ustring> arguments_converter(int argc, const char* const* argv);

/// Resolves the percent escapes of a path segment. False for a broken escape, and for a result that
/// is not UTF-8.
bool url_decode(std::string_view text, zu::ustring& decoded);

/// The name of the locale that the environment asks for, and the encodings in use.
std::string global_locale();
std::string global_encoding();
std::string terminal_encoding();

zu::filesystem::upath current_path();
void current_path(const zu::filesystem::upath& path);

}  // namespace torv::i18n
