#include <boost/json/parse.hpp>
#include <gmock/gmock.h>

#include "foundation/service/simple_startables.hpp"
#include "src/front_end/control/control_front_end.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/running_service.hpp"

namespace torv::master::front_end {
namespace {

using boost::asio::ip::tcp;

/// Stands for the service graph, and stops when the test lets it.
struct held_graph : service::basic_startable<held_graph> {
  using basic_startable::signal_stopped;
  held_graph() : basic_startable("graph") {}
  void do_start(const service::on_started_type& on_started) override {
    handle_start_result(on_started, start_result, stop_requested);
  }

  boost::system::error_code start_result;
  test::outcome<> stop_requested;
};

struct Control : testing::Test {
  void start() {
    const test::outcome<boost::system::error_code, tcp::endpoint> published;
    root.emplace(new ControlFrontEnd(threads.io, {}, {boost::asio::ip::address_v4::loopback(), 0},
                                     graph, published, profile));
    endpoint = std::get<1>(published.get());
  }

  /// All that the server sends for `input`, until it closes the connection.
  std::string converse(const std::string& input) {
    tcp::iostream channel(endpoint);
    channel << input << std::flush;
    channel.clear();
    return {std::istreambuf_iterator<char>(channel), {}};
  }

  void TearDown() override { graph->signal_stopped({}); }

  test::io_threads threads;
  boost::intrusive_ptr<held_graph> graph = new held_graph;
  boost::intrusive_ptr<ProfileState> profile = make_profile_state();
  std::optional<test::running_service> root;
  tcp::endpoint endpoint;
};

TEST_F(Control, AnswersEachCommandAndResetsOnAnythingElse) {
  start();
  const std::string ack = "ack " + std::to_string(::getpid()) + '\n';
  const std::pair<std::string, std::string> conversations[] = {
      {"ping\nping me\n", ack + ack},
      {"support_info\n", "0\nZEB Version:                1.0.0 native-1.0\n"},
      {"statistics\nstatistics get\r\n", "-1\nUnsupported command\n-1\nUnsupported command\n"},
      {"profile\n", "0\n\nrequests worker_pool\n"},
      {"profile on bogus requests\nprofile\n", "-1\nrequests\nbogus\n0\nrequests\nworker_pool\n"},
      {"profile on\nprofile On requests\nprofile\n",
       "0\n\n\n0\nrequests\n\n0\nworker_pool\nrequests\n"},
      {"ping\r\nping\n", ""},
      {" ping\n", ""},
      {"ping " + std::string(64 * 1024 - 5, 'x') + '\n', ack},
      {"ping " + std::string(64 * 1024 - 4, 'x') + '\n', ""}};
  for (const auto& [input, expected] : conversations) {
    EXPECT_EQ(converse(input + "close\n"), expected) << input.substr(0, 40);
  }
}

TEST_F(Control, StatisticsAddUpWhatThreadsHaveCounted) {
  const auto as_request_thread = [&](const std::function<void()>& work) {
    std::jthread([&] { profile->register_thread(), work(), profile->unregister_thread(); });
  };
  std::int64_t received_at[3];
  as_request_thread([&] {
    for (auto& time : received_at) time = profile->process_request_received();
  });
  as_request_thread([&] { profile->process_request_dequeued(received_at[0], true); });
  profile->process_request_received();  // not registered: not counted
  profile->register_thread();
  profile->process_request_dequeued(received_at[1], false);
  profile->increment(ProfileState::totalRequestsFinishedHttpSuccess);

  start();
  const std::string reply = converse("statistics get\nclose\n");
  profile->unregister_thread();
  EXPECT_THAT(reply,
              testing::MatchesRegex(
                  "0\n\\{\"localTime\":\"[0-9.]{10} [0-9:]{8}\\.[0-9]{6}\",\"upTime\":.*,"
                  "\"totalQueueTimeMS\":[0-9]+,\"cpuTime\":.*,\"memoryWorkingSet\":[1-9][0-9]*,"
                  "\"totalRequestsReceived\":3,\"totalRequestsStarted\":1,"
                  "\"totalRequestsFailedToStart\":1,\"totalRequestsFinishedHttpError\":0,"
                  "\"totalRequestsFinishedHttpSuccess\":1\\}\n"));
  const auto statistics = boost::json::parse(reply.substr(2));
  EXPECT_LE(statistics.at("totalQueueTimeMS").to_number<double>(),
            statistics.at("upTime").to_number<double>() * 1000 + 1);
}

TEST_F(Control, StatisticsMakeUpForCountsThatLagBehind) {
  profile->register_thread();
  profile->process_request_dequeued(0, true);
  profile->increment(ProfileState::totalRequestsFinishedHttpError);
  profile->increment(ProfileState::totalRequestsFinishedHttpSuccess);
  profile->unregister_thread();
  EXPECT_THAT(
      profile->get_json_statistics(),
      testing::AllOf(testing::HasSubstr(R"("totalQueueTimeMS":-1,)"),
                     testing::HasSubstr(R"("totalRequestsReceived":1,"totalRequestsStarted":2,)")));
}

TEST_F(Control, StopIsAnsweredWithTheOutcomeOnceTheGraphHasStopped) {
  start();
  auto reply = std::async(std::launch::async, [&] { return converse("stop\nping\n"); });
  graph->stop_requested.get();
  EXPECT_FALSE(tcp::iostream(endpoint)) << "it still listens";
  EXPECT_FALSE(root->stopped.ready());

  graph->signal_stopped(boost::asio::error::fault);
  EXPECT_EQ(reply.get(), "14 Bad address\n");
  EXPECT_EQ(root->stopped.get(), boost::asio::error::fault);
}

TEST_F(Control, EndsWithAGraphThatStopsByItselfThoughAClientIsConnected) {
  start();
  tcp::iostream idle(endpoint);
  std::string ack;
  idle << "ping" << std::endl;
  std::getline(idle, ack);

  graph->signal_stopped(boost::asio::error::fault);
  EXPECT_EQ(root->stopped.get(), boost::asio::error::fault);
  EXPECT_EQ(idle.get(), EOF);
}

TEST_F(Control, PassesOnItsOwnersStopAndTheGraphsFailureToStart) {
  start();
  root->request_stop();
  graph->stop_requested.get();
  graph->signal_stopped({});
  EXPECT_FALSE(root->stopped.get());

  graph = new held_graph;
  graph->start_result = boost::asio::error::fault;
  start();
  EXPECT_EQ(root->started.get(), boost::asio::error::fault);
}

}  // namespace
}  // namespace torv::master::front_end
