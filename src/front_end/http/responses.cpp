/*
 * Keeps the working directory in a function-local static, so one lookup serves all responses and
 * concurrent first calls initialise it once.
 */
#include "src/front_end/http/responses.hpp"

#include "foundation/zu/upath.hpp"

namespace torv::master::front_end {
namespace {

const std::string& initial_path() {
  static const std::string path = zu::filesystem::get_current_path().native();
  return path;
}

}  // namespace

HTTPGetRootResponse::HTTPGetRootResponse(boost::asio::io_context& owner)
    : buffered_response(owner, initial_path()) {}

}  // namespace torv::master::front_end
