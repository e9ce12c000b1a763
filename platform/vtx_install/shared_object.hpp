#pragma once

#include <string_view>

#include "foundation/zu/upath.hpp"

namespace torv::vtx_install {

/// What the native worker looks up in a component's library once it has loaded it.
inline constexpr std::string_view native_entry_point = "zeb_functions_v1";
/// What a native runtime holds in its `lib/`: the messages that its worker and every component of
/// it share, through their links to this library.
inline constexpr std::string_view native_messages_library = "libzeb_messages.so";

/// Throws a `std::runtime_error` that says what is wrong unless `library` is an ELF shared object
/// that a worker of this machine can load: of its class, byte order and architecture, with a
/// function `entry_point` among its dynamic symbols. It reads the file and runs nothing of it.
void check_shared_object(const zu::filesystem::upath& library, std::string_view entry_point);

}  // namespace torv::vtx_install
