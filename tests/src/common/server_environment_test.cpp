#include "src/common/server_environment.hpp"

#include <gtest/gtest.h>

namespace torv::master {
namespace {

TEST(ServerEnvironment, ComparesFieldByField) {
  ServerEnvironment a;
  ServerEnvironment b;
  const util::thread::async_thread_scope one("one");
  const util::thread::async_thread_scope other("other");
  a.thread_scope_context(one.context());
  EXPECT_TRUE(b < a);
  b.thread_scope_context(other.context());
  EXPECT_TRUE(a == b && a <= b && !(a < b));

  a.instance_uuid().data[15] = 1;
  EXPECT_TRUE(a != b && a > b);
  b.http_port(0);  // an earlier field decides
  EXPECT_TRUE(a < b);
}

}  // namespace
}  // namespace torv::master
