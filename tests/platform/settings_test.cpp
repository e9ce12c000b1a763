/*
 * Sends command lines through the two steps that settings pass: parsing, which judges arguments
 * one by one, and validation, which compares options with each other and with the file system.
 * parse() expects its line to be accepted, and validate() builds on it and returns the printed
 * report, empty for valid settings. Tests of refused arguments therefore call parse_settings()
 * themselves.
 */
#include <gmock/gmock.h>

#include "foundation/util/filesystem.hpp"
#include "platform/config/options.hpp"
#include "tests/support/archives.hpp"
#include "tests/support/certificates.hpp"

namespace torv::config {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Splits at blanks and knows no quotes, so a value, including a path put into a line, can't
// contain a blank.
cli::ustring_args split(const std::string& line) {
  cli::ustring_args arguments;
  std::istringstream words(line);
  for (std::string word; words >> word;) arguments.push_back(zu::from_bytes(word));
  return arguments;
}

ServerSettings parse(const std::string& line) {
  ServerSettings settings;
  std::ostringstream err;
  // parse_settings() returns an error code; if it is set, the reason it wrote is shown with the
  // failure.
  EXPECT_FALSE(parse_settings(settings, split(line), err)) << err.str();
  return settings;
}

/// The report on settings that parse; empty when they are valid.
std::string validate(const std::string& line) {
  std::vector<zu::ustring> problems;
  std::set<zu::ustring> names;
  const auto ec = validate_settings(parse(line), problems, names);
  // The error code and the list of problems must agree: an error exactly when there is a problem.
  EXPECT_EQ(ec.value(), problems.empty() ? 0 : 17);
  std::ostringstream report;
  report_problems(problems, names, report);
  return report.str();
}

TEST(Settings, OptionsReachTheirRecordsInAnyOrder) {
  const ServerSettings settings = parse(
      "--tls-cert c.pem --http-linger-threshold 2K --https [::1]:443 --http 1 --http 8080 "
      "--tls-verify-peer optional --queue-time-target 1500ms --queue-time-trigger 2m "
      "--worker-memory-trigger 5G --worker-restart-interval 3h --vtx-root a --vtx-root b "
      "--log-handler json:cat:x --profile on --profile off:requests --wait-mode --log-severity -1");

  // The last of two --http options wins.
  EXPECT_EQ(settings.http()->port(), 8080);
  EXPECT_FALSE(settings.http()->host());
  EXPECT_EQ(settings.http()->linger_threshold().value(), 2048u);
  const HttpsSettings& https = settings.https().value();
  EXPECT_EQ(https.http().host().value(), u"::1");
  // --http-linger-threshold came before both --https and --http, yet it reaches the two records;
  // 2K is 2 * 1024.
  EXPECT_EQ(https.http().linger_threshold().value(), 2048u);
  EXPECT_EQ(https.ssl_context().cert->native(), "c.pem");
  EXPECT_EQ(https.ssl_context().verify_peer, util::ssl::peer_verification::optional);

  const WorkerPoolSettings& pools = settings.worker_pool_settings().value();
  EXPECT_EQ(pools.queue_time()->target()->total_milliseconds(), 1500);
  EXPECT_EQ(pools.queue_time()->trigger()->total_seconds(), 120);
  EXPECT_EQ(pools.memory_limit()->trigger().value(), 5ul << 30);
  // A trigger without a target leaves the target unset, and no default is filled in.
  EXPECT_FALSE(pools.memory_limit()->target());
  EXPECT_EQ(settings.worker_restart_interval()->hours(), 3);

  EXPECT_THAT(settings.vtx_root(), ElementsAre(fs::path("a"), fs::path("b")));
  // Only the first colon separates the format from the command, so "json:cat:x" keeps the second
  // one.
  EXPECT_EQ(settings.log_handler().at(0).command(), "cat:x");
  EXPECT_EQ(settings.log_handler().at(0).format(), logging::log_format_type::json);
  EXPECT_TRUE(settings.profile().at(0).on());
  EXPECT_FALSE(settings.profile().at(1).on());
  EXPECT_EQ(settings.profile().at(1).category(), "requests");
  EXPECT_TRUE(settings.wait_mode());
  // -1 is taken as a value although it starts with a dash.
  EXPECT_EQ(settings.log_severity().value(), -1);
}

TEST(Settings, RepeatedClientsAddUpAndABareNameAllowsEverything) {
  // The names of one client are merged: a,b and then c give three. A bare name leaves an empty
  // set, which stands for no restriction, whether it comes after a list, as for bob, or before
  // one, as for cy.
  const auto settings = parse(
      "--https 0 --tls-allow-client ann=a,b --tls-allow-client ann=c --tls-allow-client bob=a "
      "--tls-allow-client bob --tls-allow-client cy --tls-allow-client cy=a");
  EXPECT_EQ(settings.https()->ssl_context().allowed_clients(),
            (util::ssl::client_table{{"ann", {u"a", u"b", u"c"}}, {"bob", {}}, {"cy", {}}}));
}

TEST(Settings, ABadArgumentIsNamedAndChangesNothing) {
  // Several values lie just past a limit: 4294967296 is 2^32, and 17179869184G is 2^34 * 2^30 =
  // 2^64. A flag takes no value, so the "false" after --wait-mode is read as an option of its own.
  // An option is no value either, so --log-root gets none from --log-stdout.
  const std::pair<const char*, const char*> cases[] = {
      {"--htpp 80", "unknown option '--htpp'"},
      {"--wait-mode false", "unknown option 'false'"},
      {"--http", "--http has no value: expected [HOST:]PORT"},
      {"--log-root --log-stdout", "--log-root has no value"},
      {"--http 70000", "--http has the invalid value '70000': expected"},
      {"--http ::1:80", "'::1:80'"},
      {"--http :80", "':80'"},
      {"--num-threads 0", "--num-threads has the invalid value '0'"},
      {"--num-workers -1", "'-1'"},
      {"--num-workers 4294967296", "'4294967296'"},
      {"--request-size-limit 17179869184G", "'17179869184G'"},
      {"--request-size-limit 1.5M", "'1.5M'"},
      {"--worker-restart-interval 10", "'10': expected a duration"},
      {"--worker-restart-interval 9999999999999h", "'9999999999999h'"},
      {"--worker-memory-check-interval 0s", "'0s'"},
      {"--log-handler cat", "'cat'"},
      {"--profile yes", "'yes'"},
      {"--tls-verify-peer always", "'always'"},
      {"--tls-allow-client ann=", "'ann='"},
  };
  for (const auto& [line, message] : cases) {
    ServerSettings settings;
    std::ostringstream err;
    // --no-banner is valid and comes first. If arguments were applied one by one, it would be set
    // by the time the bad one is met.
    EXPECT_EQ(parse_settings(settings, split(std::string("--no-banner ") + line), err).value(), 17);
    EXPECT_THAT(err.str(), HasSubstr(message));
    EXPECT_FALSE(settings.no_banner()) << line;
  }
}

TEST(Settings, OptionsThatNeedEachOtherAreChecked) {
  const util::filesystem::temporary_directory folder;
  test::certificate_authority authority(folder.path());
  const test::identity own = authority.issue("localhost");
  // Ends in a blank so that the cases can append further options. Port 0 is accepted here.
  const std::string https =
      "--https 0 --tls-cert " + own.cert.native() + " --tls-key " + own.key.native() + ' ';
  // The lines are strings, not pointers, because some are joined from temporaries that would be
  // gone after this statement.
  const std::pair<std::string, const char*> cases[] = {
      {"--https 0 --tls-key k", "--tls-cert is needed with --https"},
      {"--https 0 --tls-cert c", "--tls-key is needed with --https"},
      {https + "--tls-verify-peer optional", "--tls-verify-peer needs --tls-ca"},
      {https + "--tls-allow-client ann", "--tls-allow-client needs --tls-verify-peer"},
      {"--worker-memory-target 1M", "--worker-memory-target needs --worker-memory-trigger"},
      {"--queue-time-trigger 1s --queue-time-target 1001ms", "--queue-time-target must not be"},
      {"--control-port 0", "--control-port needs --endpoint-root"},
      {"--vtx-root /nowhere", "--vtx-root '/nowhere' is no runtime"},
  };
  for (const auto& [line, message] : cases) EXPECT_THAT(validate(line), HasSubstr(message));

  EXPECT_EQ(validate(""), "");
  // A target equal to its trigger is allowed: 1024K is 1M.
  EXPECT_EQ(
      validate(https + "--tls-verify-peer required --tls-ca " + authority.cert().native() +
               " --tls-allow-client ann --worker-memory-trigger 1M --worker-memory-target 1024K"),
      "");
}

TEST(Settings, TheExtractionRootMayHoldNothingOfValue) {
  const util::filesystem::temporary_directory folder;
  const std::string top = folder.path().native();
  // Both folders are real runtimes, since --vtx-root is refused for anything else and the cases
  // below expect an empty report from it too.
  test::write_runtime(top + "/wiped/inner", "1.0");
  test::write_runtime(top + "/wiped2", "1.0");
  // The link's target is relative and so is resolved from `top`, where the link lies.
  fs::create_directory_symlink("wiped", top + "/link");

  for (const char* option : {"--auto-deploy-root", "--vtx-root", "--log-root", "--log-archive-root",
                             "--pid-root", "--endpoint-root"}) {
    const auto report = [&](const char* wiped, const char* kept) {
      return validate("--extract-root " + top + wiped + ' ' + option + ' ' + top + kept);
    };
    // The first root contains the second only after the link is followed, so comparing the texts
    // of the paths would miss it.
    EXPECT_THAT(report("/link", "/wiped/inner"), HasSubstr("is wiped")) << option;
    // Both paths lead to the same folder, through a trailing slash and a link.
    EXPECT_THAT(report("/wiped/inner/", "/link/inner"), HasSubstr("is wiped")) << option;
    // "/wiped" is a prefix of "/wiped2" as text, but not a folder above it.
    EXPECT_EQ(report("/wiped", "/wiped2"), "") << option;
    // Lying inside another root is allowed, even for a folder that doesn't exist yet. Only what
    // lies in or below the extraction root would be lost.
    EXPECT_EQ(report("/wiped2/not/yet", "/wiped2"), "") << option;
  }
  // Each of these is the working directory or a folder above it. "missing/.." counts although
  // "missing" doesn't exist.
  for (const std::string root : {".", "..", "/", "missing/.."}) {
    EXPECT_THAT(validate("--extract-root " + root), HasSubstr("the current directory"));
  }
  EXPECT_THAT(validate("--extract-root config"), HasSubstr("the configuration"));
  ::setenv("HOME", (top + "/wiped/inner").c_str(), 1);
  // HOME now lies two folders below `top`, so this covers a root that contains the home directory,
  // not just one that equals it.
  EXPECT_THAT(validate("--extract-root " + top), HasSubstr("the home directory"));
}

}  // namespace
}  // namespace torv::config
