/*
 * Builds both codes from one category, whose table gives values 1 and 2 the same text, so only
 * comparing the codes tells them apart.
 */
#include "foundation/util/asio/error.hpp"

#include "foundation/util/error_category.hpp"

namespace torv::util::asio::error {
namespace {

constexpr error_message messages[] = {
    {0, "success"}, {1, "serialization error"}, {2, "serialization error"}};
constinit const table_error_category category("torv.util.asio", messages);

}  // namespace

boost::system::error_code serialization_error() { return {1, category}; }
boost::system::error_code unexpected_bytes() { return {2, category}; }

}  // namespace torv::util::asio::error
