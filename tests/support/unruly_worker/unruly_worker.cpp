// A worker for tests, which breaks the protocol when it is asked to. It is written from
// docs/worker_protocol.md alone, byte by byte, and uses no library of the server: it is the kind of
// foreign program that a runtime may hold.
//
// A call's result is its body, unless the function's name asks for something else:
//
//   twice   the body, and at once a second reply, "stray"
//   later   the body, and 100 ms later, with no call, a second reply "stray"; then, once the
//           master has read it into its buffer, it prints the line "sent a stray reply"
//   oncue   the same, but once a file `cue` is in its runtime's root, which it then removes; if the
//           file says `partial`, the stray is only the start of a reply: a length of 10 and 5 bytes
//   print   prints as many bytes 'x' as the body says in decimal, with no line feed; "printed"
//   crash   exits with status 3 once it has the body, without an answer
//   quits   the body after 100 ms, and then exits with status 0 at once
//   orphan  the body, after the line "orphan PID" for a child that holds its output until it is
//           killed; then exits with status 3. With the body "setsid", the child leaves the
//           worker's session and closes the connection; with any other, it keeps both
//   vanish   the line "orphan PID" for a child that closes its output and keeps the connection
//            until it is killed; then exits with status 3, without an answer
//   drops    the same, but before it has read any of the body
//   mimic    the line "orphan PID" for a child in a session of its own, which keeps the output and
//            the connection and answers in the worker's place: the worker exits with status 0,
//            without an answer, and 300 ms after its exit the child answers this call and each
//            later one with "a child"
//   impostor the body, after the line "orphan PID" for a child in a session of its own that
//            connects to the endpoint that the master listens at next, found in the folder of the
//            worker's own, presents the next token, the worker's own plus one, and
//            answers each call with "an impostor"; then exits with status 3. The next start
//            connects only once the master has closed the impostor's connection, so that the
//            impostor always presents its token first
//
// Before it connects, it reads the file `misbehave` in its runtime's root, two folders above the
// program as the command line names it, if there is one:
//
//   exit     exits with status 3 at once
//   hang     never connects, and waits to be killed
//   silent   connects, and then neither reads nor answers until it is killed; only the first
//            start to find the word does so, since it renames the file to `misbehave.taken`
//   stray    the same, but it serves: each call fails with `work_context_invalid`, and a call
//            whose first chunk is not its whole body is answered so before the rest has come; the
//            worker then reads the rest and exits, and sends nothing more
//   print N  prints N bytes 'x', with no line feed, and then serves as usual
//   quits, twice, mimic
//            serves its first call as if it named that function, and answers every call with its
//            parameters turned into their result, as an echo of the native runtime does; only the
//            first start to find the word does so, like `silent`
//   puppet   reads lines from its standard input instead, for a test that plays the worker's part
//            on a connection that the worker has made: "connect" connects, to the path after the
//            word if there is one; "let go" closes its end of the connection, which the test has
//            taken over; "join PID" moves it into the process group PID, where the system lets it;
//            and "leave a child" hands the reading of the lines to a child in a process group of
//            its own, and waits to be killed
//
// Whatever it does, it is killed when the thread that launched it ends, so that a test that is
// killed leaves none behind.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int exit_on_request = 3;

/// Two folders above the program, as the command line names it.
std::filesystem::path runtime_root;
std::string endpoint;

// Bytes. A connection that is gone ends the worker.

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) std::_Exit(1);
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

void print_xs(std::uint64_t count) {
  const std::string block(65536, 'x');
  for (; count > block.size(); count -= block.size()) write_all(STDOUT_FILENO, block);
  write_all(STDOUT_FILENO, std::string_view(block).substr(0, count));
}

std::string little_endian(std::uint64_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

std::uint64_t from_little_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (auto i = bytes.size(); i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::string u64(std::uint64_t value) { return little_endian(value, 8); }
std::string i32(std::int32_t value) { return little_endian(static_cast<std::uint32_t>(value), 4); }

const std::string obj(5, '\0');
const std::string set = obj + '\1' + std::string(4, '\0');
const std::string header =
    u64(22) + "serialization::archive" + std::string("\x08\x00", 2) + "\x04\x08\x04\x08" + i32(1);

/// What the master sends, read as it comes. Its end ends the worker, as it should.
class master_connection {
 public:
  explicit master_connection(int fd) : fd_(fd) {}

  std::string read(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t done = 0; done < count;) {
      const ssize_t got = ::read(fd_, bytes.data() + done, count - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) std::exit(0);
      done += static_cast<std::size_t>(got);
    }
    return bytes;
  }
  void skip(std::size_t count) { read(count); }
  std::uint64_t read_u64() { return from_little_endian(read(8)); }
  std::uint64_t read_i32() { return from_little_endian(read(4)); }
  std::string read_string() { return read(read_u64()); }
  /// True after `SET`, when the value follows; false after `OBJ 00`.
  bool read_optional() {
    skip(obj.size());
    const bool present = read(1)[0] != 0;
    if (present) skip(4);
    return present;
  }

  void send(std::string_view bytes) { write_all(fd_, bytes); }

  /// Until the master has taken all that was sent into its own buffer, or ten seconds have passed.
  void wait_until_taken() {
    int unread = 0;
    for (int tries = 0; tries < 10'000; ++tries) {
      if (::ioctl(fd_, SIOCOUTQ, &unread) != 0 || unread == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  int fd_;
};

// Replies.

std::string result_head(std::uint64_t length) {
  return header + obj + obj + i32(1) + obj + set + u64(length) + obj + '\0';
}

std::string result(std::string_view body) { return result_head(body.size()) + std::string(body); }

std::string error(std::int32_t value) { return header + obj + obj + i32(0) + obj + i32(value); }

constexpr std::int32_t work_context_invalid = 1;
constexpr std::int32_t work_request_aborted = 3;

// Requests.

enum request {
  get_token = 1,
  create_context = 2,
  destroy_context = 3,
  start_work = 4,
  shutdown = 5
};

/// Waits for the file `cue`, and removes it; what it says.
std::string take_cue() {
  const std::filesystem::path cue = runtime_root / "cue";
  for (;;) {
    if (std::ifstream file(cue); file) {
      std::string word;
      file >> word;
      std::filesystem::remove(cue);
      return word;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

/// False when the abort marker came in place of the rest.
bool read_body(master_connection& master, std::uint64_t length, std::string& body) {
  while (body.size() < length) {
    const std::uint64_t chunk = master.read_u64();
    if (chunk == 0) {
      master.skip(1);
      return false;
    }
    body += master.read(chunk);
  }
  return true;
}

/// Answers before the rest of a body has come, when there is a rest.
void fail_call(master_connection& master, std::uint64_t length) {
  std::string body;
  // One chunk, whatever its length.
  if (length != 0 && !read_body(master, 1, body)) {
    return master.send(error(work_request_aborted));
  }
  master.send(error(work_context_invalid));
  if (body.size() == length) return;
  read_body(master, length, body);
  std::exit(0);
}

[[noreturn]] void wait_to_be_killed();

/// While an impostor is connected, the next start waits: until the master ends its connection,
/// which ends the impostor.
std::filesystem::path impostor_mark() { return runtime_root / "impostor.connected"; }

void hold_the_next_start() {
  std::ofstream(impostor_mark()).flush();
  std::atexit([] { std::filesystem::remove(impostor_mark()); });
}

void wait_for_the_impostor_to_go() {
  while (std::filesystem::exists(impostor_mark())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

/// How the worker goes on once it has connected.
enum class manner { serves, silent, strays, mimics, impostor, puppet, acts };

/// The function that the first call is served as, with `manner::acts`.
std::string acting_as;

[[noreturn]] void serve(master_connection& master, std::uint64_t token, manner how);

enum class orphan {
  holds_all,
  in_a_session_of_its_own,
  holds_the_connection,
  answers_for_it,
  connects_as_the_next
};

int connect_to(const std::string& path);
int connect_to_the_next_endpoint();

/// Returns once the child is where it is going, as a worker that starts a daemon would.
void leave_an_orphan(orphan kind, master_connection& master, std::uint64_t token) {
  int placed[2];
  if (::pipe(placed) != 0) std::_Exit(1);
  const pid_t child = ::fork();
  if (child == 0) {
    const pid_t worker = ::getppid();
    if (kind != orphan::holds_all && kind != orphan::holds_the_connection) ::setsid();
    if (kind == orphan::holds_the_connection) ::close_range(STDIN_FILENO, STDERR_FILENO, 0);
    if (kind == orphan::connects_as_the_next) hold_the_next_start();
    write_all(placed[1], "!");
    if (kind == orphan::in_a_session_of_its_own) ::close_range(STDERR_FILENO + 1, ~0U, 0);
    ::close(placed[1]);
    if (kind == orphan::connects_as_the_next) {
      master_connection impostor(connect_to_the_next_endpoint());
      serve(impostor, token + 1, manner::impostor);
    }
    if (kind != orphan::answers_for_it) wait_to_be_killed();
    while (::getppid() == worker) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    master.send(result("a child"));
    serve(master, 0, manner::mimics);
  }
  ::close(placed[1]);
  char ignored;
  while (::read(placed[0], &ignored, 1) < 0 && errno == EINTR) {
  }
  ::close(placed[0]);
  write_all(STDOUT_FILENO, "orphan " + std::to_string(child) + "\n");
}

/// A `VORTAN_Params` turned into the `VORTAN_Result` that echoes it: its `rhs`, field 2, become the
/// result's `lhs`, field 1, and its `nargout`, field 1, goes. Anything else stays as it is.
std::string as_result(std::string_view params) {
  std::string out;
  const auto varint = [&](std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0; at < params.size() && shift < 64; shift += 7) {
      const auto byte = static_cast<unsigned char>(params[at++]);
      value |= std::uint64_t(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    at = params.size() + 1;  // cut short
    return value;
  };
  for (std::size_t at = 0; at < params.size();) {
    const std::uint64_t tag = varint(at);
    if (tag == 0x08) {
      varint(at);
    } else if (tag == 0x12) {
      const std::size_t start = at;
      const std::uint64_t length = varint(at);
      if (at > params.size() || length > params.size() - at) return std::string(params);
      out += '\x0a';
      out += params.substr(start, at - start + length);
      at += length;
    } else {
      return std::string(params);
    }
    if (at > params.size()) return std::string(params);
  }
  return out;
}

void serve_call(master_connection& master, std::uint64_t token, manner how) {
  master.skip(8);  // the context: any will do
  std::string function = master.read_string();
  master.skip(obj.size() + 8);  // the call's id
  const std::uint64_t length = master.read_optional() ? master.read_u64() : 0;
  if (master.read_optional()) master.read_string();
  if (how == manner::strays) return fail_call(master, length);

  if (function == "drops") {
    leave_an_orphan(orphan::holds_the_connection, master, token);
    std::_Exit(exit_on_request);
  }
  std::string body;
  if (!read_body(master, length, body)) return master.send(error(work_request_aborted));
  if (how == manner::acts) {
    body = as_result(body);
    if (!acting_as.empty()) function = std::exchange(acting_as, {});
  }
  if (how == manner::mimics) return master.send(result("a child"));
  if (how == manner::impostor) return master.send(result("an impostor"));
  if (function == "crash") std::_Exit(exit_on_request);
  if (function == "print") {
    print_xs(std::strtoull(body.c_str(), nullptr, 10));
    return master.send(result("printed"));
  }
  if (function == "twice") return master.send(result(body) + result("stray"));
  if (function == "quits") {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // so that the next call waits
    master.send(result(body));
    std::_Exit(0);
  }
  if (function == "vanish") {
    leave_an_orphan(orphan::holds_the_connection, master, token);
    std::_Exit(exit_on_request);
  }
  if (function == "mimic") {
    leave_an_orphan(orphan::answers_for_it, master, token);
    std::_Exit(0);
  }
  if (function == "impostor") {
    leave_an_orphan(orphan::connects_as_the_next, master, token);
    master.send(result(body));
    std::_Exit(exit_on_request);
  }
  if (function == "orphan") {
    leave_an_orphan(body == "setsid" ? orphan::in_a_session_of_its_own : orphan::holds_all, master,
                    token);
    master.send(result(body));
    std::_Exit(exit_on_request);
  }
  master.send(result(body));
  std::string stray = result("stray");
  if (function == "later") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (function == "oncue" && take_cue() == "partial") stray = result_head(10) + "stray";
  if (function == "later" || function == "oncue") {
    master.send(stray);
    master.wait_until_taken();
    write_all(STDOUT_FILENO, "sent a stray reply\n");
  }
}

void serve(master_connection& master, std::uint64_t token, manner how) {
  std::uint64_t contexts = 0;
  for (;;) {
    master.skip(header.size() + obj.size());
    const std::uint64_t which = master.read_i32();
    master.skip(set.size() + obj.size());
    switch (which) {
      case get_token: master.send(header + u64(token)); break;
      case create_context:
        master.read_string();  // the component's folder: nothing is loaded
        if (master.read_optional()) master.skip(obj.size() + 8);
        master.send(header + obj + obj + i32(1) + obj + u64(++contexts));
        break;
      case destroy_context: master.skip(8); break;
      case start_work: serve_call(master, token, how); break;
      case shutdown: std::exit(0);
      default: std::_Exit(1);
    }
  }
}

// The start.

[[noreturn]] void act_as_a_puppet() {
  int connection = -1;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.starts_with("connect")) {
      connection = connect_to(line.size() > 8 ? line.substr(8) : endpoint);
    }
    if (line == "let go") ::close(std::exchange(connection, -1));
    if (line.starts_with("join ")) ::setpgid(0, std::stoi(line.substr(5)));
    if (line == "leave a child") {
      if (::fork() != 0) wait_to_be_killed();
      ::setpgid(0, 0);
    }
  }
  wait_to_be_killed();
}

/// -1 when it can't.
int try_to_connect_to(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) std::_Exit(1);
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connect_to(const std::string& path) {
  const int fd = try_to_connect_to(path);
  if (fd < 0) std::_Exit(1);
  return fd;
}

/// To the endpoint at which the master listens next, which any process of its user may find in
/// the folder of ours.
int connect_to_the_next_endpoint() {
  for (;; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
    std::error_code ignored;
    const auto folder = std::filesystem::path(endpoint).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      const int fd = entry.is_socket(ignored) ? try_to_connect_to(entry.path()) : -1;
      if (fd >= 0) return fd;
    }
  }
}

[[noreturn]] void wait_to_be_killed() {
  for (;;) ::pause();
}

/// Does what the runtime's file `misbehave` asks before the worker connects; returns only to go on.
manner misbehave_at_start() {
  const std::filesystem::path misbehave = runtime_root / "misbehave";
  std::ifstream file(misbehave);
  std::string word;
  if (!(file >> word)) return manner::serves;
  if (word == "exit") std::_Exit(exit_on_request);
  if (word == "hang") wait_to_be_killed();
  std::uint64_t count = 0;
  if (word == "print" && file >> count) print_xs(count);
  if (word == "puppet") return manner::puppet;
  const bool acts = word == "quits" || word == "twice" || word == "mimic";
  if (acts) acting_as = word;
  const manner how = word == "silent"  ? manner::silent
                     : word == "stray" ? manner::strays
                     : acts            ? manner::acts
                                       : manner::serves;
  if (how == manner::serves) return how;
  std::error_code taken;  // by another start
  std::filesystem::rename(misbehave, runtime_root / "misbehave.taken", taken);
  return taken ? manner::serves : how;
}

}  // namespace

int main(int argc, char** argv) {
  // A test that is killed takes its workers with it, or one that waits to be killed would hold the
  // test's pipes open for ever. The signal comes when the thread that launched it ends. A parent
  // that has gone before the request shows as a change, or, if it went before the first line, as
  // init, which adopts orphans here; a subreaper that adopts them would go unseen.
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent || parent == 1) return 1;
  std::signal(SIGPIPE, SIG_IGN);  // a write to a closed connection or output fails instead
  std::string token, pid_root;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    const bool has_value = option == "--endpoint" || option == "--token" ||
                           option == "--log-root" || option == "--pid-root" ||
                           option == "--request-size-limit";
    if (!has_value) continue;  // the flags mean nothing here
    if (++i == argc) return 1;
    if (option == "--endpoint") endpoint = argv[i];
    if (option == "--token") token = argv[i];
    if (option == "--pid-root") pid_root = argv[i];
  }
  if (endpoint.empty() || token.empty()) return 1;

  if (!pid_root.empty()) {
    std::ofstream(std::filesystem::path(pid_root) / ("worker_" + token + ".pid"))
        << ::getpid() << '\n';
  }
  // A runtime may hold the program as a link, so its root is found through the name it was run by.
  const std::filesystem::path program = std::strchr(argv[0], '/')
                                            ? std::filesystem::path(argv[0])
                                            : std::filesystem::read_symlink("/proc/self/exe");
  runtime_root = program.parent_path().parent_path().parent_path();
  const manner how = misbehave_at_start();
  if (how == manner::puppet) act_as_a_puppet();

  wait_for_the_impostor_to_go();
  master_connection master(connect_to(endpoint));
  if (how == manner::silent) wait_to_be_killed();
  serve(master, std::stoull(token), how);
}
