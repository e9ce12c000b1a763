/*
 * Runs a real master process in a temporary folder and watches it from outside, through the files
 * it writes, /proc and its control channel. Starting and running both write the configuration and
 * launch the program; a start then polls until a ping is answered, while a run polls until the
 * process has ended. Waiting for the exit also checks for leftover children, sanitizer reports and
 * files. The flag running_ is set by a launch and cleared once an exit is seen; idle_descriptors_
 * holds the baseline that the destructor compares with before it stops the master.
 */
#include "tests/end_to_end/instance.hpp"

#include <csignal>

#include <boost/asio/ip/tcp.hpp>
#include <gmock/gmock.h>

#include "tests/support/files.hpp"
#include "tests/support/wait.hpp"

namespace torv::test {
namespace {

namespace fs = std::filesystem;

/// Empty when the folder is missing.
std::vector<fs::path> list(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code gone;
  // Processes in /proc can vanish during the walk. With an error code, a failed open or increment
  // yields the end iterator, so the loop just stops and nothing is thrown.
  for (fs::directory_iterator entry(folder, gone), end; entry != end; entry.increment(gone)) {
    entries.push_back(*entry);
  }
  return entries;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != text.npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool is_living_child(const fs::path& process, pid_t parent) {
  const std::string status = read_file(process / "status");
  // The tab before the number and the line feed after it keep parent 12 from matching 123. A
  // zombie still names its parent but has ended, so it doesn't count.
  return occurrences(status, "\nPPid:\t" + std::to_string(parent) + '\n') != 0 &&
         occurrences(status, "\nState:\tZ") == 0;
}

std::string to_xml(const arguments& options) {
  std::string xml = "<config>\n";
  for (auto word = options.begin(); word != options.end();) {
    const std::string name = word++->substr(2);
    const bool has_value = word != options.end() && !word->starts_with("--");
    xml += '<' + name + "><![CDATA[" + (has_value ? *word++ : "") + "]]></" + name + ">\n";
  }
  return xml + "</config>\n";
}

/// What connections hold: network sockets and unlinked files. Workers come and go with other kinds.
std::size_t connection_descriptors(pid_t id) {
  const fs::path process = "/proc/" + std::to_string(id);
  const std::string local_sockets = read_file(process / "net/unix");
  std::size_t count = 0;
  for (const fs::path& descriptor : list(process / "fd")) {
    std::error_code closed;
    const std::string target = read_symlink(descriptor, closed);
    if (target.starts_with("socket:[")) {
      // For "socket:[12345]", 14 characters long, this takes 14 - 9 = 5 characters from index 8:
      // "12345".
      const std::string inode = target.substr(8, target.size() - 9);
      // Adds 1 unless the inode is listed among the Unix sockets, which aren't connections.
      count += local_sockets.find(' ' + inode) == std::string::npos;
    }
    count += target.ends_with(" (deleted)");
  }
  return count;
}

}  // namespace

fs::path built_program(const std::string& name) {
  return fs::path(BUILD_TREE) / "bin/zarch64" / name;
}

instance::instance() {
  // This can't be a default member initializer: folder_, which path() reads, is declared later and
  // so is constructed after working_directory.
  working_directory = path();
  write_file(path(".zeb_version"), "2.0\n");
  fs::create_directory(path("auto_deploy"));
  fs::create_directory(path("tmp"));
}

instance::~instance() {
  try {
    // The wait has to come before stop(), since an exit closes every descriptor and would hide a
    // leak. Without a baseline, as after a bare launch(), there is nothing to compare with.
    if (running_ && idle_descriptors_) {
      wait_until("the release of its descriptors",
                 [this] { return connection_descriptors(master_->id()) <= *idle_descriptors_; });
    }
    if (running_) stop();
  } catch (const std::exception& error) {
    // An exception that left the destructor would terminate the whole test program, so it becomes
    // a test failure.
    ADD_FAILURE() << error.what();
    // Once master_ is empty, children() no longer exempts the master, so one that is still alive
    // gets reported and killed with the rest.
    master_.reset();
    expect_no_children();
  }
}

fs::path instance::path(const std::string& relative) const {
  const fs::path& root = folder_.path();
  // Appending an empty path would leave a trailing slash.
  return relative.empty() ? root : root / relative;
}

void instance::start(const arguments& options) {
  configure(options);
  launch({"-C", path(), "--control-port", "0"});
  wait_until_serving();
}

void instance::stop() {
  EXPECT_THAT(control("stop"), testing::StartsWith("0"));
  EXPECT_EQ(wait_for_exit(), 0u) << err();
}

unsigned instance::run(const arguments& options) {
  configure(options);
  launch({"-C", path()});
  return wait_for_exit();
}

void instance::configure(const arguments& options) const {
  arguments all{"--num-threads", "4",          "--http", "127.0.0.1:0",     "--log-root",
                "log",           "--pid-root", "pids",   "--endpoint-root", "endpoints"};
  // Appended, not merged: an option in both lists yields two elements, the test's being the later.
  all.insert(all.end(), options.begin(), options.end());
  write_file(path("config/main_config.xml"), to_xml(all));
}

void instance::launch(const arguments& command_line) {
  write_file(path("stdin"), input);
  zu::process::context context{.std_in = zu::process::read_from_file{path("stdin")},
                               .std_out = zu::process::overwrite_file{path("stdout")},
                               .std_err = zu::process::overwrite_file{path("stderr")},
                               .environment = environment,
                               .working_directory = working_directory};
  // The variable also marks the master's descendants.
  context.environment.push_back("TMPDIR=" + path("tmp").native());
  // It ends with the thread that launched it, so that a test that is killed leaves behind no
  // master, nor the workers that follow one.
  arguments words{"--pdeathsig", "KILL", launcher.native()};
  words.insert(words.end(), command_line.begin(), command_line.end());
  master_.emplace(zu::process::command{zu::filesystem::upath("/usr/bin/setpriv"), words}, context);
  // Set only once the process exists; if the first launch throws, the destructor must not try to
  // stop anything.
  running_ = true;
  // The baseline belongs to the previous master and would mislead the destructor.
  idle_descriptors_.reset();
}

void instance::wait_until_serving() {
  wait_until("its start", [this] {
    // Checked first, so that a failed start is reported at once with its log instead of after the
    // full wait.
    if (master_->has_exited()) {
      running_ = false;
      throw std::runtime_error("the master has exited:\n" + err() + log());
    }
    // The answer must carry the id of this very process, so an endpoint file left by a killed
    // predecessor doesn't pass for a start. This works because setpriv, like the shells some tests
    // launch, is replaced by the master through exec, which keeps the process id.
    return exists(path("endpoints/control")) &&
           control("ping") == "ack " + std::to_string(master_->id()) + '\n';
  });
  // The listening sockets count too, so the target at teardown is this number and not zero.
  idle_descriptors_ = connection_descriptors(master_->id());
}

unsigned instance::wait_for_exit() {
  wait_until("its exit", [this] { return master_->has_exited(); });
  running_ = false;
  const unsigned status = master_->exit_status();
  expect_no_children();
  expect_clean_output();
  if (status < zu::process::process::killed_by_signal) {
    for (const char* folder : {"pids", "endpoints", "tmp"}) {
      EXPECT_THAT(list(path(folder)), testing::IsEmpty());
    }
  }
  return status;
}

std::vector<pid_t> instance::children() const {
  const std::string mark = "TMPDIR=" + path("tmp").native();
  std::vector<pid_t> found;
  for (const fs::path& process : list("/proc")) {
    const pid_t id = std::atoi(process.filename().c_str());
    // Names that aren't numbers, such as "self", convert to 0. The master is exempt only while it
    // runs.
    if (id == 0 || (running_ && master_ && id == master_->id())) continue;
    // The mark can't be read in the middle of an exec.
    const bool is_ours = occurrences(read_file(process / "environ"), mark) != 0 ||
                         (running_ && master_ && is_living_child(process, master_->id()));
    if (is_ours) found.push_back(id);
  }
  return found;
}

unsigned short instance::port(const std::string& endpoint) const {
  const fs::path file = path("endpoints") / endpoint;
  wait_until(file, [&] { return exists(file); });
  const std::string address = read_file(file);
  return static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
}

std::string instance::control(const std::string& commands) const {
  boost::asio::ip::tcp::iostream channel;
  channel.expires_after(patience);
  channel.connect("127.0.0.1", std::to_string(port("control")));
  // The final "close" ends the connection, and the read below goes on until that end.
  channel << commands + "\nclose\n" << std::flush;
  channel.clear();
  // A refused connection gives an empty answer and no exception, which the polling for the start
  // relies on.
  return {std::istreambuf_iterator<char>(channel), {}};
}

std::string instance::out() const { return read_file(path("stdout")); }
std::string instance::err() const { return read_file(path("stderr")); }
std::string instance::log() const { return read_file(path("log/main.log")); }

void instance::wait_for_log(const std::string& text, std::size_t times) const {
  wait_until('"' + text + '"', [&] { return occurrences(log(), text) >= times; });
}

void instance::wait_until(const std::string& what, const std::function<bool()>& condition) const {
  if (eventually(condition)) return;
  throw std::runtime_error("waited in vain for " + what + ":\n" + err() + log());
}

void instance::expect_no_children() const {
  if (eventually([this] { return children().empty(); })) return;
  for (const pid_t child : children()) {
    // The name is read before the kill, while the process still has one.
    ADD_FAILURE() << "left behind: " << read_file("/proc/" + std::to_string(child) + "/comm");
    ::kill(child, SIGKILL);
  }
}

void instance::expect_clean_output() const {
  for (const std::string& text : {err(), log(), read_file(path("log/logger.err"))}) {
    for (const char* alarm : {"Sanitizer", "runtime error:", "uncaught exception"}) {
      EXPECT_EQ(occurrences(text, alarm), 0u) << text;
    }
  }
}

}  // namespace torv::test
