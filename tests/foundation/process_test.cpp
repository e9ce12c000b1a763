/*
 * Tests child processes, socket peers, the exit monitor and the removal of folders against the
 * real system, mostly with small shell scripts. Scripts that have to stay alive read from a pipe,
 * and closing it lets them end; others print "ready" when the test may go on. This replaces
 * guesses about timing, but it makes the order of reading, closing and waiting matter in each
 * test.
 */
#include "foundation/zu/process.hpp"

#include <csignal>
#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>
#include <gmock/gmock.h>

#include "foundation/util/filesystem.hpp"
#include "foundation/util/process/exit_monitor.hpp"
#include "foundation/util/process/process_info.hpp"
#include "foundation/zu/scope_guard.hpp"
#include "foundation/zu/socket_peer.hpp"
#include "tests/support/files.hpp"
#include "tests/support/wait.hpp"

namespace torv {
namespace {

using namespace zu::process;
namespace fs = std::filesystem;
using boost::system::error_code;

command shell(const std::string& script) { return {fs::path("/bin/sh"), {"-c", script}}; }

std::string output_of(const command& command, context context = {}) {
  iopipe output;
  context.std_out = pipe_to{&output};
  process child(command, context);
  std::string text;
  // Reads up to the end of the stream, as the output is expected to hold no zero byte. It comes
  // before the wait because a child that fills the pipe would block, and never exit, if nobody
  // read.
  std::getline(output, text, '\0');
  EXPECT_EQ(child.exit_status(), 0u);
  return text;
}

TEST(Process, StreamsGoWhereTheyAreSent) {
  const util::filesystem::temporary_directory folder;
  const auto log = folder.path() / "log";
  test::write_file(log, "before\n");

  iopipe input;
  process child(shell("cat; echo $GREETING >&2"), {.std_in = pipe_from{&input},
                                                   .std_out = append_to_file{log},
                                                   .std_err = merge_with_stdout{},
                                                   .environment = {"GREETING=hello"}});
  input << "piped\n";
  // `cat` ends only when its input does, so waiting without this close would never return. The
  // greeting follows `cat`, which fixes the order of the lines in the file.
  input.close();
  EXPECT_EQ(child.exit_status(), 0u);
  EXPECT_EQ(test::read_file(log), "before\npiped\nhello\n");
}

TEST(Process, AChildInheritsNoOtherDescriptorAndNoSignalHandling) {
  // `F_DUPFD` takes the first free number from 100 up and leaves close-on-exec off, so a plain
  // fork and exec would pass it on.
  const zu::file_descriptor inheritable(::fcntl(STDERR_FILENO, F_DUPFD, 100));
  // The trailing `true` keeps the shell from replacing itself with `ls`, whose own descriptor for
  // the listed folder would then appear as well.
  EXPECT_EQ(output_of(shell("ls /proc/$$/fd; true")), "0\n1\n2\n");

  // An ignored signal stays ignored across an exec, unlike one with a handler. Unless the child's
  // handling is reset, the shell survives its own `kill` and exits with 0.
  const auto previous = std::signal(SIGUSR1, SIG_IGN);
  const zu::util::scope_guard restore([previous] { std::signal(SIGUSR1, previous); });
  EXPECT_EQ(process(shell("kill -USR1 $$")).exit_status(), process::killed_by_signal + SIGUSR1);
}

// The exec fails after the fork, in the child, so its error has to travel back to the constructor.
TEST(Process, AFailedExecThrowsInTheParent) {
  EXPECT_THAT(
      [] { process({fs::path("/no/such/program")}); },
      testing::ThrowsMessage<boost::system::system_error>(testing::HasSubstr("/no/such/program")));
}

TEST(Process, KillingADetachedChildEndsItsGroupAndAReapedOneIsLeftAlone) {
  iopipe output;
  // The background `sleep` is a grandchild that holds the output pipe. It has been started by the
  // time "ready" is printed.
  process child(shell("sleep 1000 & echo ready; wait"),
                {.std_out = pipe_to{&output}, .detached_process = true});
  std::string line;
  std::getline(output, line);
  EXPECT_GT(child.working_set_size(), 0u);

  child.kill();
  EXPECT_EQ(child.exit_status(), process::killed_by_signal + SIGKILL);
  // The stream ends once every writer has gone. A surviving `sleep` would keep this read waiting.
  EXPECT_FALSE(std::getline(output, line)) << "the grandchild held the pipe too";
  // The child has been reaped, so its id may by now belong to another process, and this must send
  // nothing.
  child.kill();
  EXPECT_THROW(child.working_set_size(), boost::system::system_error);
}

TEST(Process, ADetachedChildLeadsASessionWhoseGroupNoOtherSessionCanJoin) {
  iopipe input;
  process child(shell("read line; true"), {.std_in = pipe_from{&input}, .detached_process = true});
  EXPECT_EQ(::getsid(child.id()), child.id());
  const pid_t stranger = ::fork();  // in our session, as is every process that we start
  // `_exit` leaves the fork without running the test program's own cleanup. The error number
  // serves as exit status, which works for a small value such as `EPERM`.
  if (stranger == 0) ::_exit(::setpgid(0, child.id()) == 0 ? 0 : errno);
  int status = 0;
  ASSERT_EQ(::waitpid(stranger, &status, 0), stranger);
  EXPECT_EQ(WEXITSTATUS(status), EPERM);

  // Ends the script's `read`, which fails at the end of input; `true` then makes the status 0.
  input.close();
  // Holds whether or not the child has ended yet, since it is `exit_status` that reaps it.
  EXPECT_FALSE(child.is_reaped());
  EXPECT_EQ(child.exit_status(), 0u);
  EXPECT_TRUE(child.is_reaped());
}

TEST(SocketPeer, FollowsTheProcessThatConnectedAndNotItsId) {
  const util::filesystem::temporary_directory folder;
  sockaddr_un address{.sun_family = AF_UNIX};
  const std::string path = (folder.path() / "socket").native();
  // One byte less than the field, so the zero from the initializer still ends the path.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const auto* where = reinterpret_cast<const sockaddr*>(&address);
  const zu::file_descriptor listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  ASSERT_EQ(::bind(listener.get(), where, sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);

  // It connects, and then lives until the test closes the pipe.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  // The child first closes its copy of the write end, or its own `read` would never see the pipe
  // end. It exits with 0 if it connected and then read exactly that end.
  if (child == 0) {
    ::close(go[1]);
    const int ours = ::socket(AF_UNIX, SOCK_STREAM, 0);
    char ignored;
    ::_exit(::connect(ours, where, sizeof address) == 0 && ::read(go[0], &ignored, 1) == 0 ? 0 : 1);
  }
  ::close(go[0]);
  zu::file_descriptor end_child(go[1]);
  const zu::file_descriptor connection(::accept(listener.get(), nullptr, nullptr));
  const socket_peer peer(connection.get());
  EXPECT_EQ(peer.connected_id(), child);
  EXPECT_EQ(peer.id(), child);

  end_child.close();
  int status = 0;
  // Reaps the child, after which the system may give its id to another process.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  if (!peer.is_followed()) GTEST_SKIP() << "this kernel gives only the id of a socket's peer";
  // Even a peer made after the child's end reports who connected, because the socket recorded that
  // at the time. `id()` speaks of the living process, so it is 0 by now.
  EXPECT_EQ(socket_peer(connection.get()).connected_id(), child);
  EXPECT_EQ(peer.id(), 0);
}

TEST(Process, ADescendantIsFoundWhateverItsNameAndHasGoneOnceReaped) {
  iopipe input, output;
  // Linux puts the name in parentheses, unescaped, in front of the other fields of
  // `/proc/PID/stat`. A reader that stops at the first closing one would take the wrong fields for
  // the parent and the times. The shell's built-in `printf` renames the shell itself.
  process child(shell("printf 'a) b (c' >/proc/$$/comm; echo ready; read line"),
                {.std_in = pipe_from{&input}, .std_out = pipe_to{&output}});
  std::string line;
  std::getline(output, line);
  // The root comes first. The match is exact, so a child left behind by another test in this
  // process would show up here too.
  EXPECT_THAT(util::process::process_tree(::getpid()),
              testing::ElementsAre(::getpid(), child.id()));
  EXPECT_LT(util::process::get_cpu_time(child.id()).value(), 60);
  EXPECT_GT(util::process::working_set_size(child.id()).value(), 0u);

  // Once reaped, it has gone, which is no error of the reading.
  input.close();
  child.exit_status();
  EXPECT_EQ(util::process::get_cpu_time(child.id()), std::nullopt);
  EXPECT_EQ(util::process::working_set_size(child.id()), std::nullopt);
}

TEST(ExitMonitor, TellsEarlyAndLatePartiesOnce) {
  using exit_outcome = test::outcome<error_code, boost::optional<unsigned>>;
  const util::thread::async_thread_scope scope("test");
  iopipe input;
  // The wait takes place on the scope's thread, so `scope` is declared first and outlives the
  // monitor.
  util::process::exit_monitor monitor(
      boost::make_shared<process>(shell("read line; exit 3"), context{.std_in = pipe_from{&input}}),
      scope.context());

  const exit_outcome early, withdrawn, late;
  // A connection is returned while the process runs, by which a party can withdraw, as the next
  // line does at once.
  EXPECT_TRUE(monitor.call_with_exit_status(early).has_value());
  monitor.call_with_exit_status(withdrawn)->disconnect();
  input.close();
  EXPECT_TRUE(early.get() == std::make_tuple(error_code(), boost::make_optional(3u)));

  // After the exit there is nothing to withdraw from: no connection is returned, and the handler
  // has its answer by the time the call returns.
  EXPECT_FALSE(monitor.call_with_exit_status(late).has_value());
  EXPECT_TRUE(late.ready() && late.get() == early.get());
  EXPECT_FALSE(withdrawn.ready());
}

TEST(ExitMonitor, ReportsAWaitThatFails) {
  // Stands in for a process; `exit_status` is all that the monitor needs of it here.
  struct lost_child {
    unsigned exit_status() { throw boost::system::system_error(boost::asio::error::fault); }
  };
  const util::thread::async_thread_scope scope("test");
  const test::outcome<error_code, boost::optional<unsigned>> exited;
  // The monitor is a temporary and goes at the end of this statement, yet the party must still be
  // told.
  util::process::exit_monitor(boost::make_shared<lost_child>(), scope.context())
      .call_with_exit_status(exited);
  EXPECT_EQ(std::get<0>(exited.get()), boost::asio::error::fault);
  EXPECT_FALSE(std::get<1>(exited.get()).has_value());
}

TEST(FileSystem, LinksAreResolvedButNeverFollowedByARemoval) {
  const util::filesystem::temporary_directory folder;
  const auto outside = folder.path() / "outside";
  const auto tree = folder.path() / "tree";
  test::write_file(outside / "kept", "x");
  test::write_file(tree / "locked/file", "x");
  // Without write permission on its folder the file cannot be removed by an ordinary user, so the
  // removal has to restore that permission first.
  fs::permissions(tree / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_directory_symlink(outside, tree / "link");

  // The link is resolved although what follows it does not exist, and the final slash is dropped.
  // Below, `missing/..` cancels out even though there is no such folder.
  EXPECT_EQ(util::filesystem::canonicalize(tree / "link/new/deeper/"), outside / "new/deeper");
  EXPECT_EQ(util::filesystem::canonicalize(tree / "missing/../link"), outside);

  EXPECT_TRUE(util::filesystem::force_remove_all(tree));
  EXPECT_FALSE(exists(tree));
  EXPECT_TRUE(exists(outside / "kept"));
}

/// A folder and its note as a process that was killed leaves them. The note's file is put back in
/// its place as a copy, which the note leaves alone as it goes.
fs::path left_by_a_killed_process(const std::string& prefix, const fs::path& parent,
                                  const fs::path& notes) {
  fs::path folder;
  {
    const util::filesystem::noted_directory noted(prefix, parent, notes);
    folder = noted.path();
    test::write_file(folder / "socket", "");
    // Moved out of reach of the destructor of `noted`, and moved back after it. A rename keeps the
    // folder's identity, so it is still the one that was noted, which a new folder at the same
    // path would not be.
    fs::rename(folder, parent / "aside");
    for (const auto& note : fs::directory_iterator(notes)) {
      // Copied outside `notes` first, so that no extra entry turns up in the folder being listed.
      fs::copy_file(note.path(), parent / "note");
      fs::rename(parent / "note", note.path());
    }
  }
  fs::rename(parent / "aside", folder);
  return folder;
}

TEST(FileSystem, ANotedFolderIsRemovedOnlyWhileItIsTheFolderNotedAndOurs) {
  const struct {
    const char* what;
    const char* prefix;  // of the folder
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> meanwhile;
    bool removed;
  } cases[] = {
      {"as it was left", "zeb-", [](auto&, auto&) {}, true},
      {"removed", "zeb-", [](const fs::path& folder, auto&) { fs::remove_all(folder); }, true},
      {"of another prefix", "other-", [](auto&, auto&) {}, false},
      {"replaced by another folder", "zeb-",
       [](const fs::path& folder, auto&) {
         fs::remove_all(folder);
         fs::create_directory(folder);
       },
       false},
      {"replaced by a link", "zeb-",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::remove_all(folder);
         fs::create_directory_symlink(elsewhere, folder);
       },
       false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const util::filesystem::temporary_directory parent, notes;
    const fs::path elsewhere = parent.path() / "elsewhere";
    test::write_file(elsewhere / "kept", "x");
    // The temporary folder is gone by the end of this line. What remains is a free path with the
    // right prefix, where the next line makes a folder without a note.
    const fs::path stray = util::filesystem::temporary_directory("zeb-", parent.path()).path();
    fs::create_directory(stray);  // as if another had left it, without a note
    const fs::path folder = left_by_a_killed_process(each.prefix, parent.path(), notes.path());
    each.meanwhile(folder, elsewhere);

    util::filesystem::remove_noted_directories(notes.path(), "zeb-");
    // `symlink_status` looks at the link itself, so a link left in place counts as existing
    // whatever it leads to.
    EXPECT_EQ(exists(fs::symlink_status(folder)), !each.removed);
    EXPECT_TRUE(exists(elsewhere / "kept"));
    EXPECT_TRUE(exists(stray));
    // A note of the requested prefix is used up even when its folder was replaced and is therefore
    // kept. The note of another prefix stays for its owner.
    EXPECT_EQ(fs::is_empty(notes.path()), each.prefix == std::string("zeb-"));
  }
}

TEST(FileSystem, ATreeFarDeeperThanTheDescriptorLimitIsRemoved) {
  const util::filesystem::temporary_directory folder;
  const auto outside = folder.path() / "outside";
  const auto tree = folder.path() / "tree";
  test::write_file(outside / "kept", "x");
  {
    // 2,500 folders down: a link out, and a read-only folder whose every subfolder holds something,
    // one of them 2,500 folders more.
    const zu::file_descriptor deep = test::nest_folders(tree, 2500);
    // Names the deepest folder by its descriptor, as the full path of 2,500 levels would exceed
    // the system's limit of 4,096 bytes. `deep` has to stay open as long as `there` is used.
    const fs::path there = "/proc/self/fd/" + std::to_string(deep.get());
    fs::create_directory_symlink(outside, there / "link");
    for (int i = 0; i < 40; ++i) test::write_file(there / "wide" / std::to_string(i) / "file", "x");
    test::nest_folders(there / "wide/deeper", 2500);
    // Comes last, because nothing more can be created in the folder afterwards.
    fs::permissions(there / "wide", fs::perms::owner_read | fs::perms::owner_exec);
  }

  rlimit usual{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &usual), 0);
  // Only the soft limit drops, so it can be raised again. With 64 descriptors, a removal that kept
  // one open per level, or one for each of the 40 subfolders as well as its path, could not
  // finish.
  const rlimit few{64, usual.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  zu::util::scope_guard restore([&] { ::setrlimit(RLIMIT_NOFILE, &usual); });
  EXPECT_TRUE(util::filesystem::force_remove_all(tree));
  // The usual limit is back before the checks below open files.
  restore.invoke();

  EXPECT_FALSE(exists(tree));
  EXPECT_EQ(test::read_file(outside / "kept"), "x");
}

}  // namespace
}  // namespace torv
