#include <chrono>
#include <set>
#include <thread>

#include <gmock/gmock.h>

#include "foundation/util/filesystem.hpp"
#include "src/common/error_code.hpp"
#include "src/component_manager/auto_deploy_manager.hpp"
#include "src/component_manager/check_zpk_deployer.hpp"
#include "src/component_manager/file_system_component_manager.hpp"
#include "tests/support/archives.hpp"
#include "tests/support/files.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/running_service.hpp"
#include "tests/support/wait.hpp"

namespace torv::master {
namespace {

using namespace testing;
using component_manager::FileSystemComponentManager;
using zu::filesystem::upath;
namespace fs = std::filesystem;

std::string archive(const std::string& contents, const std::string& runtime = "1.0") {
  return test::make_zpk(runtime, {{"file", contents}});
}

struct Deployer : Test {
  ~Deployer() override {
    if (running && !running->started.get()) {
      running->request_stop();
      test::settle(io);
      EXPECT_FALSE(running->stopped.get());
    }
  }

  upath add_runtime(const std::string& version) {
    roots.push_back(top / ("runtime" + std::to_string(roots.size() + 1)));
    test::write_runtime(roots.back(), version);
    installations = vtx_install::construct_vtx_installation_map(roots);
    return roots.back();
  }

  /// "RUNTIME_ID:CONTENTS" of what a caller of `name` gets.
  std::string served(const zu::ustring& name) const {
    const auto component = manager->lookup(name);
    if (!component) return "nothing";
    return std::to_string(component->meta_data().vtx_id().value()) + ':' +
           test::read_file(upath(component->descriptor()) / "file");
  }

  const util::filesystem::temporary_directory folder;
  const upath top = folder.path();
  const test::log_capture log;
  boost::asio::io_context io;
  test::manual_clock& clock = test::manual_clock::install(io);
  service::io_service_context context{io, {}, "test"};
  const boost::shared_ptr<FileSystemComponentManager> manager =
      boost::make_shared<FileSystemComponentManager>(io, top / "out");
  std::vector<upath> roots;
  vtx_install::VTXInstallationMap installations;
  service::startable_ptr deployer;
  std::optional<test::running_service> running;
};

TEST_F(Deployer, EachVersionGetsTheFirstCheckComponentThatWorks) {
  const struct {
    std::string version, check, logged;
  } runtimes[] = {
      {"?", archive("a"), "[3] unknown VORTAN Runtime version: "},
      {"0.9", archive("b", "0.9"), "[2] VORTAN Runtime version does not support check: "},
      {"3.7", "", "[3] zeb_check.zpk not found: "},
      {"3.7", "no zip file", "[3] failed to deploy zeb_check.zpk: "},
      {"3.7", archive("c", "3.7"), "[0] zeb_check_3_7 deployed: "},
      {"3.7", archive("d", "3.7"), "[3] duplicate VORTAN Runtime version: 3.7 - "},
      {"1.0", archive("e"), "[0] zeb_check_1_0 deployed: "},
  };
  for (const auto& runtime : runtimes) {
    const upath check = add_runtime(runtime.version) / "bin/zarch64/zeb_check.zpk";
    if (!runtime.check.empty()) test::write_file(check, runtime.check);
  }
  deployer = check_zpk_deploy::make_check_zpk_deployer(
      installations, manager, make_archive_deploy_function(installations), {});
  EXPECT_FALSE(test::running_service(deployer).stop());

  for (std::size_t i = 0; i < roots.size(); ++i) {
    EXPECT_THAT(log.lines(), Contains(StartsWith(runtimes[i].logged + roots[i].native())));
  }
  EXPECT_EQ(served(u"zeb_check_3_7"), "3:c");  // by the first runtime of that version
  EXPECT_EQ(served(u"zeb_check_1_0"), "7:e");
  deployer.reset();
  EXPECT_EQ(served(u"zeb_check_1_0"), "nothing");
}

TEST_F(Deployer, AnArchiveRenamedOverWhileItDeploysIsDeployedWholeFromOneFile) {
  add_runtime("1.0");
  add_runtime("7.1");
  const upath archive_path = top / "a.zpk";
  // Each edition names its own runtime in its content.
  const upath editions[] = {top / "1.0", top / "7.1"};
  for (const upath& edition : editions) {
    test::write_file(edition, archive(edition.filename().native(), edition.filename().native()));
  }
  fs::copy_file(editions[0], archive_path);

  std::atomic<bool> replaced = false;
  const std::jthread replacer([&](const std::stop_token& stop) {
    for (int i = 0; !stop.stop_requested(); ++i) {
      // A fresh file each time: one that is linked back after its unlinking has changed.
      fs::copy_file(editions[i % 2], top / "next");
      fs::rename(top / "next", archive_path);
      replaced = true;
    }
  });
  ASSERT_TRUE(test::eventually([&] { return replaced.load(); }));

  std::set<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + test::patience;
  for (int i = 0; i < 200 || seen.size() < 2; ++i) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "one edition was never deployed";
    const upath directory = top / "deployed" / std::to_string(i);
    std::optional<std::uint64_t> runtime;
    try {
      const vtx_install::ZPKFile file(archive_path);
      runtime = deploy_zpk(file, directory, installations).vtx_id().value();
    } catch (const std::runtime_error& refusal) {
      // A file system may count the rename of the next file over this one as a change of it: the
      // deployment is then tried again, and nothing is mixed.
      ASSERT_STREQ(refusal.what(), "the file changed while it was read");
      continue;
    }
    const std::string contents = test::read_file(directory / "file");
    ASSERT_EQ(contents, *runtime == 1 ? "1.0" : "7.1") << "deployment " << i;
    seen.insert(contents);
  }
}

struct AutoDeploy : Deployer {
  void start() {
    add_runtime("1.0");
    add_runtime("2.0");
    deployer = auto_deploy::make_auto_deploy_manager(
        context, interval, watched, manager,
        [this, deploy = make_archive_deploy_function(installations)](
            const auto& archive, const auto& directory, const std::stop_token& stop) {
          if (const auto act = std::exchange(while_deploying, {})) act();
          return deploy(archive, directory, stop);
        });
    running.emplace(deployer);
  }

  void put(const std::string& name, const std::string& bytes) const {
    test::write_file(watched / name, bytes);
  }

  void scan() {
    clock.advance(interval);
    test::settle(io);
  }

  const util::duration interval = boost::posix_time::seconds(5);
  const upath watched = top / "watched";
  /// What happens once the next deployment has opened its archive.
  std::function<void()> while_deploying;
};

TEST_F(AutoDeploy, ArchivesAreAddedUpdatedAndRemoved) {
  put("a.zpk", archive("one"));
  start();
  EXPECT_EQ(served(u"a"), "1:one");
  EXPECT_TRUE(log.contains("[2] Added 'a' ('" + watched.native() + "/a.zpk' -> '" + top.native() +
                           "/out/a_1')"));

  put("a.zpk", archive("longer", "2.0"));
  put("b.c.zpk", archive("b"));
  scan();
  EXPECT_EQ(served(u"a"), "2:longer");
  EXPECT_EQ(served(u"b.c"), "1:b");
  EXPECT_FALSE(fs::exists(top / "out/a_1"));

  put("a.zpk", archive("latest", "2.0"));  // of the same size
  fs::last_write_time(watched / "a.zpk", fs::file_time_type::clock::now() + std::chrono::hours(1));
  scan();
  EXPECT_EQ(served(u"a"), "2:latest");

  fs::remove(watched / "a.zpk");
  fs::rename(watched / "b.c.zpk", top / "aside");
  scan();
  EXPECT_EQ(served(u"a"), "2:latest");
  fs::rename(top / "aside", watched / "b.c.zpk");
  scan();
  scan();
  EXPECT_EQ(served(u"a"), "nothing");
  EXPECT_EQ(served(u"b.c"), "1:b");
  EXPECT_EQ(log.count("[2] Removed '"), 1u);
  EXPECT_EQ(log.count("[2] Updated '"), 3u);
}

TEST_F(AutoDeploy, AnArchiveOfTheSameSizeWithinTheSameSecondIsAnUpdate) {
  put("a.zpk", archive("one"));
  start();
  const auto written = fs::last_write_time(watched / "a.zpk");

  // Moved into its place with the same size and time: only the file itself is another.
  put("next", archive("two"));
  ASSERT_EQ(fs::file_size(watched / "next"), fs::file_size(watched / "a.zpk"));
  fs::last_write_time(watched / "next", written);
  fs::rename(watched / "next", watched / "a.zpk");
  scan();
  EXPECT_EQ(served(u"a"), "1:two");

  // Written over, a nanosecond later.
  put("a.zpk", archive("six"));
  fs::last_write_time(watched / "a.zpk", written + std::chrono::nanoseconds(1));
  scan();
  EXPECT_EQ(served(u"a"), "1:six");
}

TEST_F(AutoDeploy, TheNextScanComparesWithTheFileThatWasDeployed) {
  put("a.zpk", archive("A"));
  put("b.zpk", archive("B"));
  // While a deploys, the b that the scan saw is set aside and another takes its place.
  while_deploying = [&] {
    fs::create_hard_link(watched / "b.zpk", top / "seen");
    put("next", archive("C"));
    fs::rename(watched / "next", watched / "b.zpk");
  };
  start();
  EXPECT_EQ(served(u"b"), "1:C");
  scan();
  EXPECT_FALSE(log.contains("Updated '"));

  fs::rename(top / "seen", watched / "b.zpk");
  scan();
  EXPECT_EQ(served(u"b"), "1:B");
}

TEST_F(AutoDeploy, AnArchiveWrittenWhileItDeploysIsTriedAgainAtTheNextScan) {
  put("a.zpk", archive("one"));
  start();
  // What the deployment finds written after the opening, and what the next scan makes of it.
  const std::pair<std::string, std::string> cases[] = {
      {archive("six", "9.9"), "1:one"},
      {archive("six"), "1:six"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    put("a.zpk", archive("two"));
    while_deploying = [&] { put("a.zpk", cases[i].first); };
    scan();
    EXPECT_EQ(served(u"a"), "1:one");
    EXPECT_THAT(
        log.lines(),
        Contains(AllOf(StartsWith("[4] While deploying '\"" + watched.native() + "/a.zpk\"': "),
                       HasSubstr("the file changed while it was read")))
            .Times(i + 1));
    EXPECT_EQ(std::distance(fs::directory_iterator(top / "out"), {}), 1);

    scan();
    EXPECT_EQ(served(u"a"), cases[i].second);
  }
  EXPECT_EQ(log.count("ZPK not supported by the installed VORTAN Runtime versions"), 1u);
}

TEST_F(AutoDeploy, AStopEndsAnExtractionAndTheScan) {
  put("keep.zpk", archive("kept"));
  start();
  put("a.zpk", archive("x"));
  put("b.zpk", archive("x"));
  while_deploying = [&] { running->request_stop(); };
  scan();
  EXPECT_TRUE(running->stopped.ready());
  EXPECT_EQ(served(u"a"), "nothing");
  EXPECT_EQ(served(u"b"), "nothing");
  EXPECT_THAT(log.lines(), Contains(HasSubstr("the extraction was stopped")).Times(1));
  EXPECT_EQ(std::distance(fs::directory_iterator(top / "out"), {}), 1);
}

TEST_F(AutoDeploy, ANameThatCanNotBeServedIsRefusedWithAReason) {
  const auto taken = manager->bind(u"taken", [](const upath& directory) {
    fs::create_directories(directory);
    return component_manager::ComponentMetaData(vtx_install::VTXInstallationIdentifier());
  });
  const std::pair<std::string, std::string> cases[] = {
      {"\xFF\xFE.zpk", "/\\xFF\\xFE.zpk\"': "},
      {"taken.zpk", "/taken.zpk\"': the name 'taken' is taken by another component"},
  };
  for (const auto& [name, record] : cases) put(name, archive("x"));
  start();
  for (const auto& [name, record] : cases) {
    EXPECT_THAT(log.lines(),
                Contains(AllOf(StartsWith("[4] While deploying '\"" + watched.native()),
                               HasSubstr(record))));
  }
  EXPECT_THAT(log.lines(), Contains(HasSubstr("the file name is not UTF-8")));
  EXPECT_FALSE(log.contains("Added '"));
}

TEST_F(AutoDeploy, ABadUpdateIsLoggedOnceAndLeavesTheRunningVersion) {
  put("a.zpk", archive("good"));
  start();
  const std::pair<std::string, const char*> updates[] = {
      {archive("half copied").substr(0, 120), "cannot read the archive"},
      {test::make_zip({{"file", "x"}}), "the archive has no manifest.json"},
      {archive("x", "9.9"), "ZPK not supported by the installed VORTAN Runtime versions"},
      {test::make_zpk("1.0", {{"file", "x"}, {"../x", ""}}), "leads out of the archive"},
  };
  for (const auto& [bytes, reason] : updates) {
    put("a.zpk", bytes);
    scan();
    scan();
    EXPECT_THAT(
        log.lines(),
        Contains(AllOf(StartsWith("[4] While deploying '\"" + watched.native() + "/a.zpk\"': "),
                       HasSubstr(reason)))
            .Times(1));
    EXPECT_EQ(served(u"a"), "1:good");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(top / "out"), {}), 1);

  put("a.zpk", archive("mended"));
  scan();
  EXPECT_EQ(served(u"a"), "1:mended");
}

TEST_F(AutoDeploy, OnlyRegularZpkFilesCount) {
  put("a.ZPK", archive("x"));
  put("a.zpk.bak", archive("x"));
  put("b&.zpk/c.zpk", archive("x"));
  put("bad.zpk", "");
  fs::create_symlink("nowhere", watched / "broken.zpk");
  fs::create_symlink("a.ZPK", watched / "linked.zpk");
  start();
  EXPECT_EQ(log.count("Added '"), 1u);
  EXPECT_EQ(served(u"linked"), "1:x");
  EXPECT_EQ(log.count("[0] skipped non-zpk: "), 2u);
  EXPECT_TRUE(log.contains("/b&&.zpk\""));

  fs::remove(watched / "bad.zpk");
  scan();
  scan();
  EXPECT_TRUE(log.contains("[0] Non-deployed component 'bad' removed from auto-deploy folder"));
}

TEST_F(AutoDeploy, AMissingFolderFailsTheStart) {
  start();
  EXPECT_EQ(running->started.get(), error_code::auto_deploy_update_failed());
  EXPECT_THAT(log.lines(), Contains(AllOf(StartsWith("[4] "), HasSubstr(watched.native()))));
  EXPECT_THAT(clock.pending(), IsEmpty());
}

TEST_F(AutoDeploy, AFolderThatVanishesForAWhileChangesNothing) {
  put("a.zpk", archive("one"));
  start();
  fs::rename(watched, top / "aside");
  for (int i = 0; i < 3; ++i) scan();
  EXPECT_EQ(log.count("[4] "), 3u);

  fs::rename(top / "aside", watched);
  put("b.zpk", archive("two"));
  scan();
  EXPECT_EQ(served(u"a"), "1:one");
  EXPECT_EQ(served(u"b"), "1:two");
  EXPECT_FALSE(log.contains("Updated '"));
}

TEST_F(AutoDeploy, AStopThatOvertakesAnExpiredTimerStillStops) {
  put("a.zpk", archive("one"));
  start();
  running->request_stop();
  clock.advance(interval);
  test::settle(io);
  EXPECT_TRUE(running->stopped.ready());
  EXPECT_THAT(clock.pending(), IsEmpty());
}

}  // namespace
}  // namespace torv::master
