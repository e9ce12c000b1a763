#include "platform/config/product.hpp"

namespace torv::config {

std::string product_name() { return ZEB_PRODUCT_NAME; }
std::string product_version() { return ZEB_PRODUCT_VERSION; }
std::string runtime_release_name() { return "native-" ZEB_RUNTIME_VERSION; }

}  // namespace torv::config
