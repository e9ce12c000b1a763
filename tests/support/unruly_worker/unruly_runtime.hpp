#pragma once

#include <filesystem>

namespace torv::test {

/// Lays out a runtime of version 1.0 at `root`, whose worker links to the unruly worker. Its calls
/// answer with their bodies, unless the function's name asks it to misbehave, and a file
/// `misbehave` in `root` may make it misbehave at its start: see unruly_worker.cpp. Returns `root`.
std::filesystem::path write_unruly_runtime(const std::filesystem::path& root);

}  // namespace torv::test
