#pragma once

#include <string>
#include <string_view>

namespace zu {

/// UTF-16 text: component names, paths and settings.
using ustring = std::u16string;
using ustring_view = std::u16string_view;

/// Decodes bytes from the operating system, which are UTF-8 by convention only. A byte that belongs
/// to no valid sequence becomes the lone surrogate U+DC00 + byte, so that `to_bytes` restores it.
ustring from_bytes(std::string_view bytes);

/// The inverse of `from_bytes`. Any other lone surrogate becomes U+FFFD.
std::string to_bytes(ustring_view text);

bool is_valid_utf8(std::string_view bytes);

/// `bytes` with U+FFFD in place of every byte that belongs to no valid sequence.
std::string to_valid_utf8(std::string_view bytes);

namespace i18n {

/// The value of an environment variable; empty when it is not set.
ustring getenv(const char* name);

}  // namespace i18n
}  // namespace zu
