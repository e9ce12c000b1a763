/*
 * Publishes pid and endpoint files through scoped objects and checks their text, their removal and
 * what happens when several owners want the same file. An object writes its file when it is
 * constructed and removes it when it is destroyed, unless a successor has replaced it by then.
 * Only the master's pid file also shuts out a second owner, which the last test checks with
 * threads that race for it.
 */
#include "platform/config/published_files.hpp"

#include <barrier>
#include <thread>

#include <gmock/gmock.h>

#include "foundation/util/filesystem.hpp"
#include "tests/support/files.hpp"

namespace torv::config {
namespace {

using namespace testing;

struct PublishedFiles : Test {
  PublishedFiles() {
    settings.pid_root(root);
    settings.endpoint_root(root);
  }

  const util::filesystem::temporary_directory folder;
  // Neither of the two folders exists, so the first file published has to create both.
  const zu::filesystem::upath root = folder.path() / "not" / "yet";
  ServerSettings settings;
};

TEST_F(PublishedFiles, HoldOneLineAndLeaveNothingBehind) {
  {
    const scoped_http_endpoint_file http(settings, {boost::none, 80}, HTTPProtocol::http);
    const scoped_http_endpoint_file https(settings, {zu::ustring(u"::1"), 1}, HTTPProtocol::https);
    const scoped_control_endpoint_file control(settings,
                                               {boost::asio::ip::address_v4::loopback(), 2});
    const scoped_master_pid_file pid(settings, 42);
    EXPECT_EQ(test::read_file(root / "http"), "localhost:80\n");
    EXPECT_EQ(test::read_file(root / "https"), "[::1]:1\n");
    EXPECT_EQ(test::read_file(root / "control"), "127.0.0.1:2\n");
    EXPECT_EQ(test::read_file(root / "master.pid"), "42\n");
  }
  // An empty folder also shows that no temporary file stayed behind.
  EXPECT_TRUE(std::filesystem::is_empty(root));
}

TEST_F(PublishedFiles, ASuccessorsFileSurvives) {
  // An optional, so that the first owner can go while the second still holds the file.
  std::optional<scoped_pid_file> first(std::in_place, root / "logger.pid", 1);
  const scoped_pid_file second(root / "logger.pid", 2);
  first.reset();
  EXPECT_EQ(test::read_file(root / "logger.pid"), "2\n");
}

TEST_F(PublishedFiles, OfMastersThatStartTogetherOneReplacesAStalePidFile) {
  constexpr int masters = 4;
  for (int round = 0; round < 100; ++round) {
    // Odd rounds start with a pid file that no living master owns. It must neither block all the
    // masters nor let two of them in.
    if (round % 2) test::write_file(root / "master.pid", "left by a killed master\n");
    std::barrier all(masters);
    std::atomic<int> winners = 0;
    const auto start_master = [&](int pid) {
      std::optional<scoped_master_pid_file> file;
      // Lines the threads up, so that they construct their files at nearly the same moment.
      all.arrive_and_wait();
      try {
        file.emplace(settings, pid);
        ++winners;
      } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("another master is already running"));
      }
      // Holds the winner's file until every thread has tried. Without this wait the winner could
      // remove it early, and a late thread would rightly win as well.
      all.arrive_and_wait();
      if (!file) return;
      EXPECT_EQ(test::read_file(root / "master.pid"), std::to_string(pid) + '\n');
    };
    std::vector<std::jthread> threads;
    for (int pid = 1; pid <= masters; ++pid) threads.emplace_back(start_master, pid);
    // Destroying a jthread joins it, so all the threads are done before `winners` is compared.
    threads.clear();
    ASSERT_EQ(winners, 1);
  }
}

}  // namespace
}  // namespace torv::config
