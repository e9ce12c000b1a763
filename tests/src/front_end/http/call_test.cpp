#include <latch>

#include <boost/json/parse.hpp>
#include <boost/make_shared.hpp>
#include <gmock/gmock.h>

#include "src/front_end/http/http_service.hpp"
#include "tests/src/front_end/http/scripted_broker.hpp"
#include "tests/support/files.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/running_service.hpp"

namespace torv::master {
namespace {

using test::chunked_request;
using test::eventually;
using test::pattern;
using test::post_request;
using testing::ElementsAre;
using testing::MatchesRegex;

/// The front end over a scripted broker. Every test must leave no worker leased.
class HttpCall : public testing::Test {
 protected:
  static constexpr int thread_count = 4;

  HttpCall() {
    environment.logger(boost::make_shared<logging::logger>());
    environment.profile_state(make_profile_state());
    for (int i = 0; i < thread_count; ++i) {
      boost::asio::post(threads.io, [this] {
        environment.profile_state()->register_thread();
        registered.arrive_and_wait();
      });
    }
    config::HttpSettings settings;
    settings.host(zu::ustring(u"127.0.0.1"));
    running.emplace(
        make_http_service(settings, boost::none, environment, {}, threads.context, broker, {}));
  }

  ~HttpCall() override {
    EXPECT_TRUE(eventually([&] { return broker->leases == 0; }));
    EXPECT_FALSE(running->stop());
    threads.join();
  }

  test::http_client connect() { return test::http_client(*environment.http_port()); }

  /// Received, started, failed to start, finished with an error, finished with success.
  std::vector<std::int64_t> counters() {
    const auto all = boost::json::parse(environment.profile_state()->get_json_statistics());
    std::vector<std::int64_t> values;
    for (const std::string name :
         {"Received", "Started", "FailedToStart", "FinishedHttpError", "FinishedHttpSuccess"}) {
      values.push_back(all.at("totalRequests" + name).as_int64());
    }
    return values;
  }

  ServerEnvironment environment;
  std::latch registered{thread_count};
  test::io_threads threads{thread_count};
  const boost::intrusive_ptr<scripted_broker> broker = new scripted_broker(threads.io);
  std::optional<test::running_service> running;
};

TEST_F(HttpCall, EveryFailureHasItsStatusAndCostsOnlyThatCall) {
  const std::pair<const char*, const char*> cases[] = {
      {"/missing/echo", "404 Component not found."},
      {"/broken/echo", "500 out of order"},
      {"/app/unavailable", "500 the requested worker pool is currently unavailable"},
      {"/app/error-2", "404 Function not found."},
      {"/app/error-4", "500 Component could not be initialized."},
      {"/app/error-5", "500 Function return type not supported."},
      {"/app/at-once", "500 Broken pipe"},
      {"/app/dies", "500 Broken pipe"},
  };
  auto client = connect();
  for (const auto& [target, status] : cases) {
    for (const std::string& request :
         {post_request(target, pattern(100000)), chunked_request(target, pattern(100001))}) {
      EXPECT_EQ(client.call(request + post_request("/app/echo", target)).summary(), status);
      EXPECT_EQ(client.receive().body, target);
    }
  }
  EXPECT_THAT(counters(), ElementsAre(32, 26, 6, 10, 16));
  EXPECT_EQ(broker->aborts, 0);
}

TEST_F(HttpCall, ABodyThatBreaksOffAbortsItsCallOrNeverGetsAWorker) {
  for (const std::string& request :
       {post_request("/app/echo", pattern(100)), chunked_request("/app/echo", pattern(100))}) {
    auto client = connect();
    client.send(request.substr(0, request.size() - 50));
    client.finish_sending();
    EXPECT_EQ(client.receive().status, request.ends_with("0\r\n\r\n") ? 400 : 500);
  }
  EXPECT_EQ(broker->aborts, 1);
  EXPECT_THAT(counters(), ElementsAre(1, 1, 0, 1, 0));
}

TEST_F(HttpCall, ABodyWithoutALengthIsHeldToTheLimitAndNothingBehindItRuns) {
  const std::string most = pattern(scripted_broker::size_limit);
  auto client = connect();
  EXPECT_TRUE(client.call(chunked_request("/app/echo", most)).body == most);
  const auto refusal =
      client.call(chunked_request("/app/echo", most + "x") + post_request("/app/echo", "behind"));
  EXPECT_EQ(refusal.summary(), "413 Request body exceeds size limit of 1048576 bytes");
  EXPECT_FALSE(refusal.keep_alive);
  EXPECT_EQ(client.read_to_end(), "");
  EXPECT_THAT(counters(), ElementsAre(1, 1, 0, 0, 1));
}

TEST_F(HttpCall, AResultThatBreaksOffIsNeverTakenForAWholeOne) {
  auto client = connect();
  client.send(post_request("/app/half-result", "ab") + post_request("/app/echo", "cd"));
  EXPECT_EQ(client.read_to_end(),
            "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: Keep-Alive\r\n\r\nab");
}

TEST_F(HttpCall, AClientThatLeavesTheQueueHoldsNoWorker) {
  auto client = connect();
  client.send(post_request("/app/queued", pattern(50000)));
  const auto start = broker->queued.get();
  client.reset();
  boost::asio::post(threads.io, start);
  EXPECT_TRUE(eventually([&] { return counters()[3] + counters()[4] == 1; }));
}

TEST_F(HttpCall, ALaterCallGetsNoWorkerAheadOfASpooledOne) {
  auto client = connect();
  client.send(chunked_request("/app/queued", "first") + post_request("/app/echo", "second"));
  const auto start = broker->queued.get();
  EXPECT_EQ(connect().call(post_request("/app/echo", "other")).body, "other");
  EXPECT_THAT(counters(), ElementsAre(2, 1, 0, 0, 1));
  boost::asio::post(threads.io, start);
  EXPECT_EQ(client.receive().body, "first");
  EXPECT_EQ(client.receive().body, "second");
}

TEST_F(HttpCall, TheRecordsOfPipelinedCallsAreTheirOwnAndInOrder) {
  const test::log_capture log;
  auto client = connect();
  client.call(post_request("/app/echo", "not recorded"));
  environment.profile_state()->enable(ProfileState::requests);
  client.send(post_request("/%61pp/echo", "") + post_request("/app/at-once", "ab") +
              post_request("/app/unavailable", "") + post_request("/missing/a%20b", ""));
  for (int i = 0; i < 4; ++i) client.receive();

  const auto records_of = [&](const std::string& id) {
    std::string text;
    for (const std::string& line : log.lines()) {
      if (line.find("request_id=" + id) != std::string::npos) text += line + "\n";
    }
    return text;
  };
  const std::string from = "client=127.0.0.1:[0-9]+";
  EXPECT_EQ(records_of("0:0:0"), "");
  EXPECT_THAT(
      records_of("0:0:1"),
      MatchesRegex(".7. Request arrived and was placed in the queue. service=http-connection "
                   "connection_id=[0-9]+ type=request_arrive " +
                   from +
                   " request_id=0:0:1 component=%61pp function=echo\n"
                   ".7. Request started executing on worker 7 type=request_start " +
                   from +
                   " request_id=0:0:1 worker_id=7\n"
                   ".7. Request completed with HTTP status 200 type=request_finish "
                   "request_id=0:0:1 worker_id=7 " +
                   from + "\n"));
  EXPECT_THAT(records_of("0:0:2"), MatchesRegex(".*arrived.*started.*with error: Broken pipe.*"));
  EXPECT_THAT(records_of("0:0:3"), MatchesRegex(".*arrived.*Error starting request: the req.*"));
  EXPECT_THAT(records_of("0:0:4"), MatchesRegex(".*function=a%20b.*start_request threw exc.*"));
  EXPECT_TRUE(log.contains("for non-deployed component"));
}

}  // namespace
}  // namespace torv::master
