#pragma once

#include <string>

namespace torv::config {

std::string product_name();
/// "MAJOR.MINOR.PATCH".
std::string product_version();

}  // namespace torv::config
