#include <boost/exception/get_error_info.hpp>
#include <gmock/gmock.h>

#include "foundation/util/filesystem.hpp"
#include "src/component_manager/deploy_directory.hpp"
#include "src/component_manager/file_system_component_manager.hpp"
#include "tests/support/files.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/wait.hpp"

namespace torv::master::component_manager {
namespace {

using namespace testing;
using zu::filesystem::upath;
namespace fs = std::filesystem;

ComponentMetaData fill(const upath& directory) {
  test::write_file(directory / "file", "contents");
  return ComponentMetaData(vtx_install::VTXInstallationIdentifier(7));
}

ComponentMetaData fail_half_way(const upath& directory) {
  fill(directory);
  throw std::domain_error("half way");
}

struct ComponentManager : Test {
  ~ComponentManager() override { test::settle(io); }

  /// The deploy directories that are left once the manager's thread has caught up.
  std::set<std::string> directories() {
    test::settle(io);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.insert(entry.path().filename());
    return names;
  }

  /// Notes the event with the name of the replacement's directory.
  call_when_obsolete_handler_type note(const std::string& event) {
    return [this, event](const ComponentReference& next) {
      events.push_back(event + ':' +
                       (next.valid() ? upath(next.descriptor()).filename().native() : ""));
    };
  }

  std::vector<std::string> new_events() {
    test::settle(io);
    return std::exchange(events, {});
  }

  const util::filesystem::temporary_directory folder;
  const upath root = folder.path() / "root";
  std::vector<std::string> events;
  boost::asio::io_context io;
  FileSystemComponentManager manager{io, root};
};

TEST_F(ComponentManager, WipesItsRootWithoutFollowingLinks) {
  test::write_file(folder.path() / "outside/precious", "kept");
  test::write_file(root / "old_1/file", "stale");
  fs::create_directory_symlink(folder.path() / "outside", root / "old_1/link");

  const FileSystemComponentManager next_run(io, root);
  EXPECT_THAT(directories(), IsEmpty());
  EXPECT_EQ(test::read_file(folder.path() / "outside/precious"), "kept");
}

TEST_F(ComponentManager, ALateTeardownSparesTheDeploymentsOfTheNextRun) {
  auto ours = manager.bind(u"a", fill);
  const auto theirs = FileSystemComponentManager(io, root).bind(u"a", fill);
  ours.reset();
  EXPECT_THAT(directories(), ElementsAre("a_1"));
}

TEST_F(ComponentManager, ARootRemovedWhileItRunsIsMadeAgainAndEmptiedAsBefore) {
  const auto binding = manager.bind(u"a", fill);
  fs::remove_all(root);
  binding->deploy(fill, [] {});
  binding->deploy(fill, [] {});
  EXPECT_THAT(directories(), ElementsAre("a_3"));
}

TEST_F(ComponentManager, AReplacedVersionServesItsCallersAndThenDisappears) {
  const auto binding = manager.bind(u"a", fill, [&] { events.emplace_back("removed"); });
  ComponentReference old = manager.lookup(u"a").value();
  EXPECT_EQ(old.descriptor(), (root / "a_1").text());
  EXPECT_EQ(old.meta_data().vtx_id().value(), 7u);
  old.call_when_obsolete_and_no_activity(note("idle"));
  old.call_when_obsolete(note("obsolete"));
  ASSERT_TRUE(old.add_activity_if_not_obsolete());
  ASSERT_TRUE(old.add_activity_if_not_obsolete());
  EXPECT_THAT(new_events(), IsEmpty());

  binding->deploy(fill, [] {});
  EXPECT_TRUE(manager.lookup(u"a").value() != old);
  EXPECT_THAT(new_events(), ElementsAre("obsolete:a_2"));
  EXPECT_FALSE(old.add_activity_if_not_obsolete());
  old.release_activity();
  EXPECT_THAT(new_events(), IsEmpty());
  old.release_activity();
  EXPECT_THAT(new_events(), ElementsAre("idle:a_2"));
  old.call_when_obsolete_and_no_activity(note("late"));
  EXPECT_THAT(new_events(), ElementsAre("late:a_2"));

  EXPECT_THAT(directories(), ElementsAre("a_1", "a_2"));
  old = {};
  EXPECT_THAT(directories(), ElementsAre("a_2"));
  EXPECT_THAT(new_events(), ElementsAre("removed"));
}

TEST_F(ComponentManager, ANameIsBoundOnceAndForAsLongAsItsBindingIsHeld) {
  auto binding = manager.bind(u"a", [&](const upath& directory) {
    EXPECT_FALSE(manager.lookup(u"a"));
    EXPECT_FALSE(fs::exists(directory));
    return fill(directory);
  });
  binding->component().call_when_obsolete_and_no_activity(note("idle"));
  binding->component().call_when_obsolete(note("obsolete"));

  EXPECT_THROW(manager.bind(u"a", fill), ComponentNameAlreadyBound);
  EXPECT_THAT(directories(), ElementsAre("a_1"));
  EXPECT_TRUE(manager.lookup(u"a") == binding->component());

  binding.reset();
  EXPECT_FALSE(manager.lookup(u"a"));
  EXPECT_THAT(new_events(), ElementsAre("obsolete:", "idle:"));
  binding = manager.bind(u"a", fill);
  EXPECT_THAT(directories(), ElementsAre("a_3"));
}

// The first redeployment is seen before the previous deployment has heard that it is obsolete,
// which takes the manager's thread.
TEST_F(ComponentManager, ALookupThatRemembersSeesEachChangeAtOnceAndKeepsNoDeployment) {
  ComponentLookup a(u"a");
  EXPECT_FALSE(manager.lookup(a));
  auto binding = manager.bind(u"a", fill);
  EXPECT_TRUE(manager.lookup(a) == binding->component());
  binding->deploy(fill, [] {});
  EXPECT_TRUE(manager.lookup(a) == binding->component());
  binding->deploy(fill, [] {});
  EXPECT_THAT(directories(), ElementsAre("a_3"));

  const ComponentReference serving = manager.lookup(a).value();
  binding.reset();
  EXPECT_FALSE(manager.lookup(a));
  binding = manager.bind(u"a", fill);
  EXPECT_TRUE(manager.lookup(a) == binding->component());
}

TEST_F(ComponentManager, AFailedDeploymentChangesNothingAndLeavesNothing) {
  EXPECT_THROW(manager.bind(u"a", fail_half_way), ExtractionError);
  EXPECT_FALSE(manager.lookup(u"a"));

  const auto binding = manager.bind(u"b", fill);
  const ComponentReference serving = binding->component();
  try {
    binding->deploy(fail_half_way, [] { throw std::logic_error("is ignored"); });
    ADD_FAILURE();
  } catch (const ExtractionError& error) {
    EXPECT_THROW(rethrow_exception(*boost::get_error_info<caused_by>(error)), std::domain_error);
  }
  EXPECT_THAT(directories(), ElementsAre("b_2"));
  EXPECT_TRUE(manager.lookup(u"b") == serving);
  EXPECT_TRUE(serving.add_activity_if_not_obsolete());
  serving.release_activity();
}

TEST_F(ComponentManager, TheLongestNameOfAnArchiveDeploysAtAnyCount) {
  const zu::ustring longest =
      zu::from_bytes(std::string(255 - std::string_view(".zpk").size(), 'a'));
  const auto binding = manager.bind(longest, fill);
  const auto other = manager.bind(u"b", fill);
  for (int i = 3; i < 1000; ++i) other->deploy(fill, [] {});

  binding->deploy(fill, [] {});
  const upath directory(manager.lookup(longest).value().descriptor());
  EXPECT_EQ(directory.filename().native(), std::string(250, 'a') + "_1000");
  EXPECT_EQ(test::read_file(directory / "file"), "contents");
}

TEST(DeployDirectoryName, IsNameAndNumberCutShortOnlyWhereTooLongAndNeverInsideACharacter) {
  const auto a = [](std::size_t count) { return std::string(count, 'a'); };
  const struct {
    const char* what;
    std::string name;
    std::int64_t number;
    std::string directory;
  } cases[] = {
      {"short", "alpha", 1, "alpha_1"},
      {"just fits", a(250), 1000, a(250) + "_1000"},
      {"a byte too long", a(251), 1000, a(250) + "_1000"},
      {"short number", a(254), 9, a(253) + "_9"},
      {"largest number", a(251), INT64_MAX, a(235) + "_9223372036854775807"},
      {"two-byte character", a(249) + "\u00FC", 1000, a(249) + "_1000"},
      {"three-byte character that fits", a(247) + "\u20AC", 1000, a(247) + "\u20AC_1000"},
      {"four-byte character", a(247) + "\U0001F600", 1000, a(247) + "_1000"},
      {"character just after the cut", a(250) + "\u00FC", 1000, a(250) + "_1000"},
      {"no UTF-8", std::string(251, '\xFF'), 1000, std::string(250, '\xFF') + "_1000"},
      {"run of continuations", std::string(251, '\x80'), 1000, std::string(247, '\x80') + "_1000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deploy_directory_name(c.name, c.number), c.directory) << c.what;
  }
}

TEST(ComponentReference, AnEmptyOneThrows) {
  const ComponentReference empty;
  EXPECT_THROW(empty.descriptor(), ComponentHasNoLocation);
  EXPECT_THROW(empty.call_when_obsolete({}), ComponentNeverObsolete);
  EXPECT_THROW(empty.call_when_obsolete_and_no_activity({}), ComponentNeverObsolete);
  EXPECT_THROW(empty.add_activity_if_not_obsolete(), ComponentNotValid);
  EXPECT_THROW(empty.release_activity(), ComponentNotValid);
}

TEST(ConcurrentLookups, NeverMissANameThatIsBeingRedeployed) {
  constexpr int versions = 200;
  const util::filesystem::temporary_directory folder;
  test::io_threads threads(2);
  std::atomic<int> idle_reports = 0;
  {
    FileSystemComponentManager manager(threads.io, folder.path());
    const auto binding = manager.bind(u"a", fill);
    std::atomic<int> calls = 0;
    const auto call_until_stopped = [&](const std::stop_token& stop) {
      for (; !stop.stop_requested(); ++calls) {
        manager.lookup(u"comes and goes");
        const auto component = manager.lookup(u"a");
        ASSERT_TRUE(component);
        if (!component->add_activity_if_not_obsolete()) continue;
        EXPECT_TRUE(fs::exists(upath(component->descriptor()) / "file"));
        component->release_activity();
      }
    };
    std::vector<std::jthread> callers;
    for (int i = 0; i < 3; ++i) callers.emplace_back(call_until_stopped);
    ASSERT_TRUE(test::eventually([&] { return calls > 0; }));

    for (int i = 0; i < versions; ++i) {
      binding->component().call_when_obsolete_and_no_activity([&](const auto&) { ++idle_reports; });
      binding->deploy(fill, [] {});
      manager.bind(u"comes and goes", fill);
    }
  }
  threads.join();
  EXPECT_EQ(idle_reports, versions);
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
}  // namespace torv::master::component_manager
