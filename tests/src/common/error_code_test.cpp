#include "src/common/error_code.hpp"

#include <gtest/gtest.h>

namespace torv::master {
namespace {

TEST(MasterErrorCodes, KeepTheValuesAndTextsThatScriptsRelyOn) {
  const std::pair<boost::system::error_code, const char*> cases[] = {
      {error_code::success(), "0 success"},
      {error_code::malformed_input(), "3 malformed input"},
      {error_code::internal_error(), "4 internal error"},
      {error_code::auto_deploy_update_failed(), "6 auto-deploy update failed"},
      {error_code::address_in_use(), "7 address in use"},
      {error_code::send_request_to_worker_failed(), "12 could send request to worker"},
      {error_code::invalid_command_line_arguments(), "17 invaid command line arguments"},
      {error_code::worker_pool_unavailable(),
       "18 the requested worker pool is currently unavailable"},
      {{16, error_code::get_category()}, "16 unknown error 16"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(std::to_string(code.value()) + ' ' + code.message(), text);
    EXPECT_EQ(code.category(), error_code::get_category());
    EXPECT_EQ(code.failed(), code.value() != 0);
  }
}

}  // namespace
}  // namespace torv::master
