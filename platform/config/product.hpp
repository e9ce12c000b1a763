#pragma once

#include <string>

namespace torv::config {

std::string product_name();
/// "MAJOR.MINOR.PATCH".
std::string product_version();
/// The runtime that this build comes with.
std::string runtime_release_name();

}  // namespace torv::config
