// Where the log goes: the file, the rotation helper, custom handlers and standard output.

#include <csignal>

#include <gmock/gmock.h>

#include "tests/end_to_end/instance.hpp"
#include "tests/support/files.hpp"
#include "tests/support/wait.hpp"

namespace torv::test {
namespace {

using namespace testing;
namespace fs = std::filesystem;

struct Logging : Test {
  pid_t pid_of(const std::string& helper) const {
    // The number ends at the line feed that follows it in the file.
    return std::stoi(read_file(server.path("pids/" + helper + ".pid")));
  }

  instance server;
};

TEST_F(Logging, EverySinkGetsEveryRecordInItsFormat) {
  // The first handler's shell writes "end" only after cat has seen the end of its input, so
  // finding it later proves that the handler was allowed to finish.
  server.start({"--log-stdout", "--no-banner", "--log-handler", "text:cat; echo end >&2",
                "--log-handler", "json:exec cat"});
  // A superset, because the first shell has to stay for its echo and so runs cat as a further
  // child. The second is replaced by cat through exec.
  EXPECT_THAT(server.children(),
              IsSupersetOf({pid_of("custom_logger_1"), pid_of("custom_logger_2")}));
  server.stop();

  EXPECT_THAT(server.log(), AllOf(EndsWith("[2] Master stopped\n"), Not(HasSubstr("[0]"))));
  // The copies can be compared only after the stop, when the handlers have written everything.
  EXPECT_EQ(read_file(server.path("log/custom_logger_1.out")), server.log());
  EXPECT_EQ(read_file(server.path("log/custom_logger_1.err")), "end\n");
  EXPECT_THAT(read_file(server.path("log/custom_logger_2.out")),
              EndsWith(R"("severity":2,"message":"Master stopped"})"
                       "\n"));
  EXPECT_THAT(server.out(), EndsWith("[2] Master stopped\n"));
  EXPECT_FALSE(exists(server.path("log/logger.out")));
}

TEST_F(Logging, AHandlerWithoutALogFolderIsNotStartedAndTheLogSaysSo) {
  // The default settings have a log folder; these replace them.
  write_file(server.path("config/main_config.xml"),
             "<config><http>127.0.0.1:0</http><pid-root>pids</pid-root><log-stdout/>"
             "<log-handler>text:cat</log-handler><log-handler>json:cat</log-handler>"
             "<driver>ls pids</driver></config>");
  // Launched directly, because configure() would bring back the log folder. The driver ends the
  // run, so no control channel is needed.
  server.launch({"-C", server.path()});
  EXPECT_EQ(server.wait_for_exit(), 0u) << server.err();

  const std::string warning = "[3] --log-handler ignored: it needs --log-root\n";
  EXPECT_THAT(server.out(), HasSubstr(warning));
  // Equal first and last positions mean that two handlers cause a single warning. Both would also
  // be equal if it were missing, which the line above rules out.
  EXPECT_EQ(server.out().find(warning), server.out().rfind(warning));
  // The driver lists the pid files on standard output, so a running handler would show up there by
  // name.
  EXPECT_THAT(server.out(), AllOf(HasSubstr("Master stopped"), Not(HasSubstr("custom_logger"))));
  EXPECT_FALSE(exists(server.path("log")));
}

TEST_F(Logging, TheLogIsRotatedIntoTheArchive) {
  // That makes 1048574 + 1 = 1048575 bytes, one short of the smallest rotation size, 1048576. The
  // first new record therefore still joins the old text and the next one begins a new file.
  const std::string earlier = std::string((1 << 20) - 2, 'x') + '\n';
  write_file(server.path("log/main.log"), earlier);
  server.start({"--log-rotation-size", "1000", "--log-archive-root", "old"});
  EXPECT_THAT(server.children(), ElementsAre(pid_of("logger")));
  server.stop();

  const std::string archive = read_file(server.path("old/main.000001.log"));
  ASSERT_TRUE(archive.starts_with(earlier));
  // As [^\n]* can't cross a line feed, exactly one record may follow the earlier text.
  EXPECT_THAT(archive.substr(earlier.size()),
              MatchesRegex("[^\n]* \\[3] --log-rotation-size too low; increasing to 1048576\n"));
  EXPECT_THAT(server.log(), AllOf(HasSubstr("Starting master"), EndsWith("Master stopped\n")));
}

TEST_F(Logging, TheMasterOutlivesItsHelpers) {
  server.start({"--log-severity", "0", "--log-archive-root", "old", "--log-handler", "text:true"});
  ::kill(pid_of("logger"), SIGKILL);
  // One helper has been killed, and the other, "true", exits by itself without reading. Only when
  // both are gone does the next record meet no reader at all.
  ASSERT_TRUE(eventually([&] { return server.children().empty(); }));
  EXPECT_THAT(server.control("ping"), StartsWith("ack"));  // which is logged
}

TEST_F(Logging, AMovedTreeWorksAndFindsTheHelperOnThePathOrFails) {
  const fs::path programs = built_program("zeb_master").parent_path();
  server.launcher = server.path("moved/bin/zarch64/zeb_master");
  fs::create_directories(server.launcher.parent_path());
  fs::copy(built_program("zeb_master"), server.launcher);
  // Gives the copied program the same ../../lib as in the build tree. Only the master is copied,
  // so the rotation helper isn't beside it and has to come from PATH.
  fs::create_directory_symlink(programs / "../../lib", server.path("moved/lib"));

  server.environment = {"PATH=/nowhere"};
  EXPECT_EQ(server.run({"--log-rotation-size", "1M"}), 4u);
  EXPECT_THAT(server.err(), HasSubstr("could not find 'zeb_rotatelogs'"));

  server.environment = {"PATH=" + programs.native()};
  EXPECT_EQ(server.run({"--log-rotation-size", "1M"}), 0u);
  EXPECT_THAT(server.log(), HasSubstr("Master stopped"));
}

TEST_F(Logging, ALogThatCannotBeOpenedFailsTheStart) {
  // A folder in the place of the log file can't be opened for writing by any user, root included,
  // unlike a file that merely lacks permissions.
  fs::create_directories(server.path("blocked/main.log"));
  EXPECT_EQ(server.run({"--log-root", "blocked", "--log-rotation-size", "1M"}), 4u);
  EXPECT_THAT(server.err(), HasSubstr("blocked/main.log"));
}

}  // namespace
}  // namespace torv::test
