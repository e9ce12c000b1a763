// How the master finds its settings, and what it does with bad ones.

#include <csignal>

#include <gmock/gmock.h>

#include "tests/end_to_end/instance.hpp"
#include "tests/support/certificates.hpp"
#include "tests/support/files.hpp"
#include "tests/support/wait.hpp"

namespace torv::test {
namespace {

using namespace testing;
namespace fs = std::filesystem;

struct CommandLine : Test {
  unsigned run(const arguments& command_line) {
    server.launch(command_line);
    return server.wait_for_exit();
  }

  instance server;
};

// Both configuration files are there in all three runs, so the output tells which one was read.
// Version "10.0" needs a comparison by number: as text it sorts before "1.9" and would choose the
// old format. The carriage returns in the old file must not reach the driver, or they would show
// up in its output.
TEST_F(CommandLine, TheInstancesVersionChoosesTheFormatOfItsConfiguration) {
  write_file(server.path("config/main_config"), "# old\r\n--driver  echo from lines\r\n");
  write_file(server.path("config/main_config.xml"), "<config><driver>echo xml</driver></config>");
  for (const auto& [version, output] :
       {std::pair{"1.9", "from lines\n"}, {"2.0", "xml\n"}, {"10.0", "xml\n"}}) {
    write_file(server.path(".zeb_version"), version);
    EXPECT_EQ(run({}), 0u) << server.err();
    EXPECT_EQ(server.out(), output);
  }
}

TEST_F(CommandLine, TheInstanceIsFoundFromBelowAndByARelativePath) {
  // The driver prints the folder it runs in, with links resolved. Both runs must give the
  // instance's root, although one starts in `config` below it and the other names `config` with a
  // path relative to the parent folder.
  server.configure({"--driver", "pwd -P"});
  server.working_directory = server.path("config");
  EXPECT_EQ(run({}), 0u);
  EXPECT_EQ(server.out(), server.path().native() + '\n');

  server.working_directory = server.path().parent_path();
  EXPECT_EQ(run({"-C", server.path().filename() / "config"}), 0u);
  EXPECT_EQ(server.out(), server.path().native() + '\n');
}

TEST_F(CommandLine, SettingsAsArgumentsNeedNoInstance) {
  // Without this file the folder no longer counts as an instance, so the arguments have to be
  // enough. The control port 70000 is beyond the range of TCP ports and still accepted here, while
  // `--http` refuses the same number in a test below.
  fs::remove(server.path(".zeb_version"));
  server.launch({"--control-port", "70000", "--endpoint-root", "endpoints", "--no-banner"});
  server.wait_until_serving();
  server.stop();
  EXPECT_EQ(server.out() + server.err(), "");
}

TEST_F(CommandLine, HelpSaysWhatEachOptionDoes) {
  EXPECT_EQ(run({"--help"}), 0u);
  EXPECT_THAT(server.out(), AllOf(HasSubstr("Usage: zeb_master [-C"),
                                  HasSubstr("  --http [HOST:]PORT\n      Serve HTTP")));
}

TEST_F(CommandLine, AMistakeIsExplainedAndChangesNoFile) {
  // Stands for what an earlier run left behind. It has to outlive the failed starts, and the `log`
  // folder that several cases name must not appear.
  write_file(server.path(".zeb_deployed/kept"), "");
  const struct {
    arguments command_line;
    std::string configuration;
    unsigned exit_code;
    std::string explanation;
  } cases[] = {
      {{"-C", ".", "--wait-mode"}, "", 17, "Usage: zeb_master"},
      {{"--log-root", "log", "--http", "70000"}, "", 17, "--http has the invalid value '70000'"},
      {{"--log-root", "log", "--extract-root", "."}, "", 17, "the current directory"},
      {{}, "<log-root>log</log-root><htpp/>", 17, "unknown option '--htpp'"},
      {{"--control-port", "1"}, "<log-root>log</log-root>", 17, "needs --endpoint-root"},
      {{"-C"}, "", 4, "-C value missed"},
      {{"--control-port", "12a"}, "", 4, "--control-port invalid value"},
      {{"-C", "missing"}, "", 4, "'missing' does not exist"},
      {{"-C", "/proc"}, "", 4, "does not appear to be a valid instance"},
  };
  for (const auto& [command_line, configuration, exit_code, explanation] : cases) {
    // Written anew for each case, so that no case inherits the configuration of the one before.
    write_file(server.path("config/main_config.xml"), "<config>" + configuration + "</config>");
    EXPECT_EQ(run(command_line), exit_code) << explanation;
    EXPECT_THAT(server.err(), HasSubstr(explanation));
    // Checks both directions: exit code 4 comes with this heading, and 17 comes without it.
    EXPECT_EQ(server.err().starts_with("Server startup error: \n"), exit_code == 4);
    EXPECT_TRUE(exists(server.path(".zeb_deployed/kept")) && !exists(server.path("log")));
  }
}

TEST_F(CommandLine, ASettingsFileOfNoUseIsNamedBeforeAnyFileChanges) {
  certificate_authority authority(server.path("tls"));
  const identity own = authority.issue("localhost");
  const identity locked = authority.issue("localhost", {.passphrase = "open sesame"});
  const std::string missing = server.path("tls/missing"), garbage = server.path("tls/garbage"),
                    wrong = server.path("tls/wrong"), xml = server.path("config/main_config.xml");
  write_file(garbage, "no PEM here\n");
  write_file(wrong, "open barley\n");
  // A complete set of settings that works. Each case appends its own options to a copy, and a
  // repeated option overrides the earlier one, so a single setting is bad at a time.
  const arguments https = {"--https",           "127.0.0.1:0",
                           "--tls-cert",        own.cert,
                           "--tls-key",         own.key,
                           "--tls-ca",          authority.cert(),
                           "--tls-crl",         authority.revoke({}),
                           "--tls-verify-peer", "optional"};
  const struct {
    arguments options;  ///< after those above, whose files all serve
    std::string explanation;
    std::optional<std::string> xml = {};  ///< in place of the configuration; "" removes it
  } cases[] = {
      {{}, xml + ":2: ", "<config>\n<http>"},
      {{}, "Cannot read '" + xml + "': No such file", ""},
      {{"--tls-cert", missing},
       "--tls-cert cannot read the certificate file '" + missing + "': No such"},
      {{"--tls-cert", garbage}, "--tls-cert '" + garbage + "' holds no certificate"},
      {{"--tls-cert", "tls/missing"},
       "--tls-cert cannot read the certificate file 'tls/missing' (looked up in '" +
           fs::canonical(server.path()).native() + "'): No such"},
      {{"--tls-key", missing}, "--tls-key cannot read the key file '" + missing + "': No such"},
      {{"--tls-key", garbage}, "--tls-key '" + garbage + "' holds no private key"},
      {{"--tls-key", locked.key, "--tls-key-password-file", missing},
       "--tls-key cannot read the passphrase file '" + missing + "': No such"},
      {{"--tls-key", locked.key, "--tls-key-password-file", wrong},
       "--tls-key the passphrase in '" + wrong + "' does not open the key '" + locked.key.native()},
      {{"--tls-ca", missing},
       "--tls-ca cannot read the authorities file '" + missing + "': No such"},
      {{"--tls-ca", garbage}, "--tls-ca '" + garbage + "' holds no certificate"},
      {{"--tls-crl", missing},
       "--tls-crl cannot read the revocation list file '" + missing + "': No such"},
      {{"--tls-crl", garbage}, "--tls-crl '" + garbage + "' holds no revocation list"},
  };
  for (const auto& [options, explanation, replaced] : cases) {
    SCOPED_TRACE(explanation);
    arguments settings = https;
    settings.insert(settings.end(), options.begin(), options.end());
    server.configure(settings);
    // Has to follow `configure`, which would otherwise write a good file over the one this case
    // needs.
    if (replaced && replaced->empty()) fs::remove(xml);
    if (replaced && !replaced->empty()) write_file(xml, *replaced);

    EXPECT_EQ(run({"-C", server.path()}), 17u);
    EXPECT_THAT(server.err(), HasSubstr(explanation));
    // These are made by a start that gets further. None may exist after a refusal, so the settings
    // files must be checked before the first folder is created.
    for (const char* made : {"log", "pids", "endpoints", ".zeb_deployed"}) {
      EXPECT_FALSE(exists(server.path(made))) << made;
    }
  }
  // The unchanged settings do start a server, which shows that the refusals above came from what
  // each case changed.
  server.start(https);
}

TEST_F(CommandLine, ThePauseTokenHoldsTheStartBack) {
  // Must exist before the launch, or the master could pass the point where it looks for it.
  write_file(server.path("pause_token"), "");
  server.launch({"-C", server.path(), "--control-port", "0"});
  // Linux names here the kernel function in which a process sleeps. Seeing a nanosleep means that
  // the master has reached its wait, so the configuration is not replaced too early.
  const std::string state = "/proc/" + std::to_string(server.master().id()) + "/wchan";
  ASSERT_TRUE(eventually([&] { return read_file(state).find("nanosleep") != std::string::npos; }));

  server.configure({});  // too late for a master that had gone on
  fs::remove(server.path("pause_token"));
  server.wait_until_serving();
}

TEST_F(CommandLine, TheCrashSwitchCrashes) {
  // The variable is set but empty, and that is enough. `--help` alone exits with 0, so the crash
  // comes before the options are acted on. A death by signal is reported as 128 plus its number,
  // here 128 + 11 = 139.
  server.environment = {"ZEB_MASTER_ALWAYS_CRASH_ON_STARTUP="};
  EXPECT_EQ(run({"--help"}), 128u + SIGSEGV);
}

}  // namespace
}  // namespace torv::test
