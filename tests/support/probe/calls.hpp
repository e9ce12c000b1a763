#pragma once

#include <filesystem>
#include <string>

namespace torv::test {

/// The body of a call with one text as its input.
std::string params_with(const std::string& text);

/// The text that a result holds; for one that holds none, "error: " and what it holds instead.
std::string text_in(const std::string& result);

/// The archive of the probe component, in version 1 or 2.
std::filesystem::path probe_archive(int version);

/// The native runtime in the build tree.
std::filesystem::path native_runtime();

}  // namespace torv::test
