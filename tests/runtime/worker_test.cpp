#include <boost/asio/local/stream_protocol.hpp>
#include <gmock/gmock.h>
#include <google/protobuf/text_format.h>

#include "foundation/util/filesystem.hpp"
#include "foundation/zu/process.hpp"
#include "platform/vtx_install/installation.hpp"
#include "proto/torv.master.VORTANParams.pb.h"
#include "proto/torv.master.VORTANResult.pb.h"
#include "tests/support/files.hpp"
#include "tests/support/probe/calls.hpp"
#include "tests/support/wait.hpp"
#include "worker_protocol/wire.hpp"

namespace torv::runtime {
namespace {

namespace fs = std::filesystem;
using namespace worker_protocol;
using boost::asio::local::stream_protocol;
using test::params_with;
using testing::HasSubstr;
using testing::Not;

/// The master's part, played by hand against the real worker.
struct NativeWorker : testing::Test {
  void start(std::vector<std::string> arguments = {}) {
    const std::string endpoint = (root / "socket").native();
    stream_protocol::acceptor acceptor(io, endpoint);
    arguments.insert(arguments.end(), {"--endpoint", endpoint, "--token", "7", "--no-display"});
    process.emplace(
        zu::process::command{test::native_runtime() / "bin/zarch64/zeb_worker", arguments},
        zu::process::context{.std_out = zu::process::append_to_file{root / "output"},
                             .std_err = zu::process::merge_with_stdout{}});
    acceptor.accept(socket.socket());
  }

  void send(const auto& request) {
    std::string bytes;
    append_request(bytes, request);
    socket << bytes << std::flush;
  }

  fs::path unpack(const fs::path& archive, const std::string& name) {
    const vtx_install::ZPKFile file(archive);
    vtx_install::VTXInstallation(test::native_runtime()).extract_zpk(file, root / name);
    return root / name;
  }

  maybe<ContextCreated> try_to_load(const fs::path& directory) {
    send(CreateContext(directory, {}));
    return load_from(*socket.rdbuf(), load_context_created);
  }

  std::uint64_t load(const fs::path& archive, const std::string& name = "component") {
    return std::get<ContextCreated>(try_to_load(unpack(archive, name))).work_context();
  }

  void start_call(std::uint64_t context, const std::string& function, const std::string& body,
                  std::size_t missing = 0) {
    send(StartWorkRequest(context, function, {}, body.size() + missing));
    for (std::size_t at = 0; at < body.size(); at += 10'000) {
      const std::string chunk = body.substr(at, 10'000);
      std::string length;
      append_chunk_length(length, chunk.size());
      socket << length << chunk << std::flush;
    }
  }

  /// The result's bytes, or "refused N".
  std::string read_result() {
    const auto reply = load_from(*socket.rdbuf(), load_start_work_result);
    if (const auto* error = std::get_if<error_code>(&reply)) {
      return "refused " + std::to_string(error->value());
    }
    std::string bytes(*std::get<StartWorkResult>(reply).length(), '\0');
    socket.read(bytes.data(), bytes.size());
    return bytes;
  }

  std::string call(std::uint64_t context, const std::string& function, const std::string& body) {
    start_call(context, function, body);
    return read_result();
  }

  std::string call_with_text(std::uint64_t context, const std::string& function,
                             const std::string& text = "") {
    return test::text_in(call(context, function, params_with(text)));
  }

  std::string output() const { return test::read_file(root / "output"); }

  void TearDown() override { EXPECT_THAT(output(), Not(HasSubstr("Sanitizer"))); }

  util::filesystem::temporary_directory folder;
  const fs::path root = folder.path();
  boost::asio::io_context io;
  stream_protocol::iostream socket;
  std::optional<zu::process::process> process;
};

TEST_F(NativeWorker, NamesItselfAndLeavesNothingBehindAfterAShutdown) {
  start({"--pid-root", root});
  send(GetToken());
  EXPECT_EQ(load_from(*socket.rdbuf(), load_token), 7u);
  EXPECT_EQ(test::read_file(root / "worker_7.pid"), std::to_string(process->id()) + '\n');

  EXPECT_EQ(call_with_text(load(test::probe_archive(1)), "print", "hello"), "");
  EXPECT_THAT(output(), testing::AllOf(HasSubstr("out: hello\n"), HasSubstr("err: hello\n")));

  send(Shutdown());
  EXPECT_EQ(process->exit_status(), 0u);
  EXPECT_FALSE(exists(root / "worker_7.pid"));
}

TEST_F(NativeWorker, RefusesBadCallsAndStaysInStep) {
  start({"--request-size-limit", "400000"});
  const std::uint64_t probe = load(test::probe_archive(1));
  const std::string large = test::pattern(300'000);

  EXPECT_EQ(call(probe + 1, "echo", params_with(large)), "refused 1");
  EXPECT_EQ(call(probe, "zeb_functions_v1", params_with(large)), "refused 2");
  EXPECT_EQ(call(probe, "incomplete", params_with("")), "refused 5");
  for (const std::string& body : {std::string(), large, params_with(large + large)}) {
    EXPECT_EQ(call(probe, "echo", body), "refused 6");
  }

  start_call(probe, "echo", "half", 4);
  std::string abort;
  append_abort_marker(abort);
  socket << abort << std::flush;
  EXPECT_EQ(read_result(), "refused 3");

  EXPECT_TRUE(call_with_text(probe, "echo", large) == large);
}

TEST_F(NativeWorker, AnExceptionBecomesTheErrorOfTheResult) {
  start();
  EXPECT_EQ(call_with_text(load(test::probe_archive(1)), "throw", "no good"),
            R"(error: message: "no good" stack { file: "libprobe.so" name: "throw" line: 0 })");
}

TEST_F(NativeWorker, HidesTheStackWhenAskedTo) {
  start({"--hide-vortan-error-stack"});
  EXPECT_EQ(call_with_text(load(test::probe_archive(1)), "throw", "no good"),
            R"(error: message: "no good")");
}

TEST_F(NativeWorker, HoldsTwoVersionsAtOnceAndUnloadsADestroyedOne) {
  start();
  const std::uint64_t old_version = load(test::probe_archive(1), "old");
  const std::uint64_t new_version = load(test::probe_archive(2), "new");
  EXPECT_EQ(call_with_text(old_version, "version"), "1");

  send(DestroyContext(old_version));
  EXPECT_EQ(call_with_text(new_version, "version"), "2");
  const std::string mapped = test::read_file("/proc/" + std::to_string(process->id()) + "/maps");
  EXPECT_THAT(mapped, HasSubstr("/new/libprobe.so"));
  EXPECT_THAT(mapped, Not(HasSubstr("/old/libprobe.so")));
}

TEST_F(NativeWorker, LoadsOnlyALibraryInsideTheComponent) {
  start();
  const fs::path elsewhere = unpack(test::probe_archive(1), "bad_neighbour") / "libprobe.so";
  test::write_file(root / "bad/text.so", "no library");
  fs::create_symlink(elsewhere, root / "bad/link.so");

  const std::pair<std::string, const char*> cases[] = {
      {R"({"library": "../bad_neighbour/libprobe.so"})", "outside"},
      {R"({"library": ")" + elsewhere.native() + "\"}", "outside"},
      {R"({"library": "link.so"})", "outside"},
      {R"({"library": "libc.so.6"})", "No such file"},
      {R"({"library": "text.so"})", "text.so"},
      {R"({"library": 1})", "names no library"}};
  for (const auto& [manifest, reason] : cases) {
    test::write_file(root / "bad/manifest.json", manifest);
    const std::size_t before = output().size();
    EXPECT_EQ(std::get<error_code>(try_to_load(root / "bad")).value(), 4) << manifest;
    EXPECT_THAT(output().substr(before), HasSubstr(reason));
  }
}

TEST_F(NativeWorker, RefusesALibraryWhoseTableCanNotBeHadAndServesOn) {
  start();
  const std::pair<const char*, const char*> cases[] = {
      {"null_table", "libnull_table.so gives no table of functions"},
      {"throwing_table", "libthrowing_table.so threw what is no std::exception for its table"},
  };
  for (const auto& [name, reason] : cases) {
    const fs::path archive = fs::path(ARCHIVES) / (std::string(name) + ".zpk");
    EXPECT_EQ(std::get<error_code>(try_to_load(unpack(archive, name))).value(), 4);
    EXPECT_THAT(output(), HasSubstr(reason));
  }
  EXPECT_EQ(call_with_text(load(test::probe_archive(1)), "echo", "still here"), "still here");
}

TEST_F(NativeWorker, ExitsInTheMiddleOfACallWhenTheMasterGoes) {
  start();
  start_call(load(test::probe_archive(1)), "hold", params_with(root / "held"));
  ASSERT_TRUE(test::eventually([&] { return exists(root / "held"); }));
  socket.close();
  EXPECT_TRUE(test::eventually([&] { return process->has_exited(); }));
}

TEST_F(NativeWorker, TheCalculatorAddsArraysOfOneShape) {
  start();
  const std::uint64_t calc = load(test::native_runtime() / "../examples/calc.zpk");
  const auto add = [&](const std::string& shape_a, const std::string& shape_b) {
    const std::string elements = " [torv.master.VORTAN_Array.qodouble] { elements: [1, 2.5] } }";
    master::VORTAN_Params params;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(
        "nargout: 1 rhs { type: DOUBLE dimension: " + shape_a + elements +
            " rhs { type: DOUBLE dimension: " + shape_b + elements,
        &params));
    master::VORTAN_Result result;
    EXPECT_TRUE(result.ParseFromString(call(calc, "add", params.SerializeAsString())));
    return result.ShortDebugString();
  };
  EXPECT_THAT(add("[1, 2]", "[1, 2]"), HasSubstr("{ elements: 2 elements: 5 }"));
  EXPECT_THAT(add("[1, 2]", "[2, 1]"), HasSubstr("differ in shape"));
}

}  // namespace
}  // namespace torv::runtime
