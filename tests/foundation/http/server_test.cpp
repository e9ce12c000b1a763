/*
 * Runs the server end to end over real sockets and checks what clients receive, in which order,
 * and when a connection closes. The handlers of /hold requests are parked in the test server, so a
 * test decides when and on which thread a response is handed over. Timeouts follow a manual clock
 * and come when a test advances it, while counters tell how far the server has read and what it
 * has let go. The last two tests take the response chain and the date clock alone.
 */
#include <random>
#include <thread>

#include <sys/resource.h>

#include <gmock/gmock.h>

#include "foundation/http/date_clock.hpp"
#include "foundation/http/detail/response_chain.hpp"
#include "foundation/util/thread/event.hpp"
#include "tests/foundation/http/test_server.hpp"
#include "tests/support/files.hpp"
#include "tests/support/log_capture.hpp"

namespace torv::http {
namespace {

using namespace std::string_literals;
using boost::posix_time::seconds;
using test::chunked_request;
using test::eventually;
using test::get_request;
using test::post_request;
using testing::EndsWith;
using testing::StartsWith;

// Goes behind a request or into its body. Body bytes read as a request, or a connection that goes
// on when it should close, would show up as one more answer.
const std::string smuggled = get_request("/text/smuggled");
const std::string expect_continue = "Expect: 100-continue\r\n";

// Makes the head alone, so that a test can hold back the body or send less than was announced.
// `fields` must bring its own line ends, since only the blank line is added.
std::string announce(std::size_t length, const std::string& fields = "") {
  return "POST /echo HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n" + fields +
         "\r\n";
}

/// Every test runs plain and over TLS.
class HttpServer : public testing::TestWithParam<bool> {
 protected:
  test::http_client connect() {
    return test::http_client(server.port(),
                             GetParam() ? std::optional(test::tls_options()) : std::nullopt);
  }

  /// All that the server sends for `request`, after which it must close by itself.
  std::string answer_and_close(const std::string& request) {
    auto client = connect();
    client.send(request);
    std::string answer = client.read_to_end();
    EXPECT_TRUE(client.ended_cleanly());
    return answer;
  }

  // Declared before the server, which is built from its settings, and so destroyed after it.
  test_pki pki;
  test_server server{boost::make_optional(GetParam(), pki.settings)};
};

INSTANTIATE_TEST_SUITE_P(, HttpServer, testing::Bool(),
                         [](const auto& tls) { return tls.param ? "Tls" : "Plain"; });

TEST_P(HttpServer, WritesEachKindOfHeadByteForByte) {
  // Six requests go out in one piece. The id in the 500 ends in 3, its place on the connection
  // counted from 0. The stream on the closing connection has neither length nor chunks: its body
  // ends with the connection, and the request behind it gets no answer.
  EXPECT_EQ(answer_and_close(get_request("/text/a") + get_request("/stream/bc") +
                             post_request("/echo", "d", expect_continue) +
                             get_request("/throw/exception") +
                             get_request("/stream/e", "connection: CLOSE\r\n") + smuggled),
            "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: Keep-Alive\r\n\r\na"
            "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n"
            "2\r\nbc\r\n0\r\n\r\n"
            "HTTP/1.1 100 Continue\r\n\r\n"
            "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: Keep-Alive\r\n\r\nd"
            "HTTP/1.1 500 two  lines (request id=0:0:3)\r\n"
            "Content-Length: 0\r\nConnection: Keep-Alive\r\n\r\n"
            "HTTP/1.1 200 OK\r\nConnection: Close\r\n\r\ne");
}

TEST_P(HttpServer, CarriesBodiesOfAnySizeAndFramingOnOneConnection) {
  auto client = connect();
  for (const std::size_t size : {0, 1, 16383, 16384, 16385, 1 << 20}) {
    const std::string body = test::pattern(size);
    EXPECT_TRUE(client.call(post_request("/echo", body)).body == body) << size;
    EXPECT_TRUE(client.call(chunked_request("/echo", body, size / 700 + 1)).body == body) << size;
  }
  // Without a length the body of an HTTP/1.0 request runs to the end of the input, so the client
  // has to finish sending before the answer can be complete.
  client.send("POST /echo HTTP/1.0\r\n\r\nto the end");
  client.finish_sending();
  EXPECT_THAT(client.read_to_end(), EndsWith("Connection: Close\r\n\r\nto the end"));
}

TEST_P(HttpServer, SkipsTheBodiesThatNobodyReadsAndKeepsTheConnection) {
  // substr(4) cuts off the word POST, which makes a GET or DELETE that carries a body. The lengths
  // 1 and 01 are equal as numbers and do not contradict each other.
  const std::string requests[] = {
      post_request("/text/a", smuggled + std::string(100000, ' ')),
      post_request("/throw/refusal", smuggled, expect_continue),
      post_request("/throw/number", smuggled),
      post_request("/echo", std::string(test_server::size_limit + 1, 'x')),
      chunked_request("/text/a", smuggled, 7),
      "GET" + post_request("/text/a", smuggled).substr(4),
      "DELETE" + chunked_request("/text/a", smuggled).substr(4),
      "POST /echo HTTP/1.1\r\ntransfer-encoding: Chunked \r\n\r\n1\r\na\r\n0\r\nA: b\r\nC:\r\n\r\n",
      "POST /echo HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 01\r\n\r\na",
      "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 1\r\n" + expect_continue +
          "\r\na",
      get_request("/text/a", "Connection: close \r\n"),
  };
  auto client = connect();
  std::vector<std::string> answers;
  for (const std::string& request : requests) {
    // A second request follows directly. If one byte too few or too many of the body were skipped,
    // it would not parse and the reply would not be "next".
    answers.push_back(client.call(request + get_request("/text/next")).summary());
    ASSERT_EQ(client.receive().body, "next") << request.substr(0, 100);
  }
  const auto ok = "200 OK";
  EXPECT_THAT(answers,
              testing::ElementsAre(ok, "404 Refused", "500 unknown error",
                                   "413 Content-Length exceeds size limit of 4194304 bytes", ok, ok,
                                   ok, ok, ok, ok, ok));
}

TEST_P(HttpServer, RefusesWhatCouldBeFramedInTwoWaysAndReadsNoFurther) {
  const std::string bad_length = "400 Invalid Content-Length";
  const std::string bad_coding = "400 Invalid Transfer-Encoding";
  // 18446744073709551616 is 2^64, which would wrap to 0 in 64 bits. Offset 26 is the byte after
  // "A: b": the request line takes 4 + 7 + 9 + 2 = 22 bytes with GET as with PUT, and the field
  // takes 4.
  const std::pair<std::string, std::string> cases[] = {
      {"Content-Length: 0\r\nContent-Length: 5", bad_length},
      {"Content-Length: 0, 0", bad_length},
      {"Content-Length: +0", bad_length},
      {"Content-Length: -1", bad_length},
      {"Content-Length:", bad_length},
      {"Content-Length: 18446744073709551616", bad_length},
      {"Content-Length : 0", bad_length},
      {"Content-Length:\r\n 0", bad_length},
      {"Transfer-Encoding: gzip, chunked", bad_coding},
      {"Transfer-Encoding: identity\r\nContent-Length: 0", bad_coding},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked", bad_coding},
      {"Transfer-Encoding\t: chunked", bad_coding},
      {"Transfer-Encoding: chunked\r\n ", bad_coding},
      {"A: b\nContent-Length: 5", "400 Parse Error at character: 26"},
      {"A: b\0"s, "400 Parse Error at character: 26"},
  };
  for (const auto& [fields, status] : cases) {
    const std::string head = "/text/a HTTP/1.1\r\n" + fields + "\r\n\r\n";
    const std::string rest = head + smuggled;
    for (const char* method : {"GET ", "PUT "}) {
      EXPECT_THAT(answer_and_close(method + rest),
                  AllOf(StartsWith("HTTP/1.1 " + status), EndsWith("Connection: Close\r\n\r\n")))
          << fields;
    }
  }
  EXPECT_THAT(answer_and_close("POST /echo HTTP/1.1\r\n\r\n" + smuggled),
              StartsWith("HTTP/1.1 411 Content-Length missing"));
  // A head this long gets no response, just the close. The count of 0 below covers all the
  // refusals above as well: none of them was counted as a request.
  EXPECT_EQ(answer_and_close(get_request("/text/a", "A: " + std::string(16384, 'b') + "\r\n")), "");
  EXPECT_EQ(server.requests, 0);
}

TEST_P(HttpServer, ClosesAfterARequestOrAResponseThatLeavesTheFramingInDoubt) {
  const std::string chunked = " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n";
  // In the first case chunked wins over the Content-Length beside it: the echo is the single byte
  // a, nobody waits for 99999999 bytes, and the connection closes.
  const std::pair<std::string, std::string> cases[] = {
      {"POST /echo" + chunked + "Content-Length: 99999999\r\n\r\n1\r\na\r\n0\r\n\r\n",
       "Close\r\n\r\na"},
      {"POST /echo" + chunked + "\r\n1\r\naXX0\r\n\r\n", "Close\r\n\r\n"},
      {"POST /text/a" + chunked + "\r\nX\r\n\r\n", "\r\n\r\na"},
      {"POST /text/a" + chunked + "\r\n0\r\nA: b\n\r\n", "\r\n\r\na"},
      {"GET /text/a HTTP/1.0\r\n\r\n", "Close\r\n\r\na"},
      {get_request("/faulty/short"), "\r\n\r\nshort"},
      {get_request("/faulty/fails"), "\r\n\r\n5\r\nfails"},
      {get_request("/faulty/overlong"),
       "HTTP/1.1 500 Internal error\r\nContent-Length: 0\r\nConnection: Close\r\n\r\n"},
  };
  for (const auto& [request, last_bytes] : cases) {
    // The refusal behind it leaves a skip response among those that are discarded.
    const std::string behind = post_request("/throw/refusal", "", expect_continue) + smuggled;
    const std::string answer = answer_and_close(request + behind);
    EXPECT_THAT(answer, EndsWith(last_bytes)) << request;
    // rfind looks for the last status line, so 0 means that there was one answer, although two
    // more requests followed.
    EXPECT_EQ(answer.rfind("HTTP/1.1"), 0) << answer;
  }
}

TEST_P(HttpServer, AsksForTheBodyInItsTurnEvenOnAClosingConnection) {
  auto client = connect();
  client.send(get_request("/hold") + announce(4, expect_continue + "Connection: close\r\n"));
  // The server has both requests before it answers the first. The 100 for the second must still
  // wait its turn, or the client would take it for an answer to the first.
  ASSERT_TRUE(eventually([&] { return server.requests == 2; }));
  server.take_held()(server.make_text("first"));
  EXPECT_EQ(client.receive().body, "first");
  EXPECT_EQ(client.receive().status, 100);
  const test::http_reply last = client.call("body");
  EXPECT_EQ(last.body, "body");
  EXPECT_FALSE(last.keep_alive);
}

TEST_P(HttpServer, ARefusalReachesAClientThatIsStillSending) {
  // Closing a socket with unread input makes TCP send a reset, which can destroy an answer that
  // the client has not read yet. The server has to go on taking input after its refusal, so the
  // whole send succeeds.
  const std::string body(4 * test_server::linger_threshold, 'x');
  for (const std::string& head :
       {announce(test_server::linger_threshold, "Connection: close\r\n"), "garbage\r\n\r\n"s}) {
    auto client = connect();
    EXPECT_TRUE(client.send(head + body));
    const test::http_reply reply = client.receive();
    EXPECT_EQ(reply.status, head.starts_with("POST") ? 413 : 400);
    EXPECT_FALSE(reply.keep_alive);
    EXPECT_EQ(client.read_to_end(), "");
    EXPECT_TRUE(client.ended_cleanly());
  }
  EXPECT_TRUE(eventually([&] { return server.live_connections == 0; }));
}

TEST_P(HttpServer, ReadsNoMoreOfARefusedBodyThanTheLingerThreshold) {
  const std::string body(16 * test_server::linger_threshold, 'x');  // more than sockets can buffer
  auto client = connect();
  const test::http_reply reply = client.call(announce(body.size()));
  EXPECT_EQ(reply.status, 413);
  EXPECT_FALSE(reply.keep_alive);
  // After the 413 one threshold of the body is still accepted. The send after it is larger than
  // the socket buffers, so it can end only by failing when the server cuts the connection.
  EXPECT_TRUE(client.send(body.substr(0, test_server::linger_threshold)));
  EXPECT_FALSE(client.send(body));
  EXPECT_TRUE(eventually([&] { return server.live_connections == 0; }));
}

TEST_P(HttpServer, WaitsTwentySecondsForAPeerThatDoesNotHangUp) {
  const test::log_capture log;
  auto client = connect();
  client.send("garbage");
  client.read_to_end();
  // The client has seen the end of the stream but does not close its own side, so the one timer
  // left is the wait for that. It runs out when the clock is moved, not after twenty real seconds.
  EXPECT_THAT(server.clock.pending(), testing::ElementsAre(seconds(20)));
  EXPECT_EQ(server.live_connections, 1);
  server.clock.advance(seconds(20));
  EXPECT_TRUE(eventually([&] { return server.live_connections == 0; }));
  EXPECT_TRUE(
      log.contains("[2] Graceful socket shutdown timed out; forcing hard close... "
                   "service=test-connection connection_id="));
  EXPECT_TRUE(
      log.contains("[0] generating error response (code = 400, message = 'Parse Error at "
                   "character: 0', request = 0:0:0)"));
}

TEST_P(HttpServer, ClosesAtOnceOnAClientThatResetsWhileAResponseWaitsForRoom) {
  auto client = connect();
  client.send(get_request("/large"));
  // Until the response fills the sockets: the reset then finds a read and a write waiting, and the
  // write is told of it first, so that the read sees only the end of the input.
  ASSERT_TRUE(eventually([&] {
    // The count also stands still at zero before the response starts, so it has to be above zero
    // and unchanged for 20 ms.
    const std::size_t before = client.bytes_waiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return before != 0 && client.bytes_waiting() == before;
  }));
  // The clock is not advanced here, so the connection has to go without the help of a timeout.
  client.reset();
  EXPECT_TRUE(eventually([&] { return server.live_connections == 0; }));
}

TEST_P(HttpServer, AnswersInOrderAndReadsNoMoreThan64RequestsAhead) {
  auto client = connect();
  for (int i = 0; i < 200; ++i) client.send(get_request("/hold"));
  for (int first = 0; first < 128; first += 64) {
    std::vector<ResponseHandler> held;
    while (held.size() < 64) held.push_back(server.take_held());
    // None of these responses can be sent yet, since the first place is still open and holds back
    // those behind it.
    for (int i = 63; i > 0; --i) held[i](server.make_text(std::to_string(first + i)));
    EXPECT_EQ(connect().call(get_request("/text/other")).body, "other");
    // The call on the other connection was counted too and is taken out again: 65 becomes 64 in
    // the first round, 129 becomes 128 in the second. So the 63 finished responses have not let
    // the server read further.
    EXPECT_EQ(--server.requests, first + 64);
    held[0](server.make_text(std::to_string(first)));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(client.receive().body, std::to_string(first + i));
  }

  // Two rounds of 64 are answered and a third is waiting, which leaves 8 of the 200 requests
  // beyond the limit. The handlers of the third are called after the stop and must cope with that.
  ASSERT_TRUE(eventually([&] { return server.requests == 192; }));
  server.stop();
  EXPECT_EQ(client.read_to_end(), "");
  for (int i = 0; i < 64; ++i) server.take_held()(server.make_text("too late"));
}

TEST_P(HttpServer, AClientThatPipelinesDoesNotKeepTheThreadThatHandsOverAResponse) {
  constexpr int count = 600;
  std::string requests = get_request("/hold");
  for (int i = 0; i < count; ++i) requests += "GET /text/a HTTP/1.1\r\n\r\n";
  auto client = connect();
  client.send(requests);
  ASSERT_TRUE(eventually([&] { return server.requests == 64; }));

  // The held request and the 63 behind it fill all 64 places. Handing over its response here lets
  // the queue move again, and the bound keeps this thread from being used for all 600 requests
  // that follow.
  test_server::requests_on_this_thread = 0;
  server.take_held()(server.make_text("a"));
  EXPECT_LE(test_server::requests_on_this_thread, 128);
  for (int i = 0; i <= count; ++i) ASSERT_EQ(client.receive().body, "a");
}

TEST_P(HttpServer, AnswersAHundredThousandPipelinedRequestsWithFewResponsesAlive) {
  constexpr int count = 100000;
  std::string requests;
  for (int i = 0; i < count; ++i) {
    const std::string number = std::to_string(i);
    // Every tenth request carries its number as a body and the others in the path, so an answer
    // out of order is noticed at once. For i = 10 the length is 2 and the body 10.
    requests += i % 10 == 0 ? announce(number.size()) + number
                            : "GET /text/" + number + " HTTP/1.1\r\n\r\n";
  }
  auto client = connect();
  ASSERT_TRUE(client.pipeline(requests));
  client.finish_sending();
  for (int i = 0; i < count; ++i) {
    ASSERT_LE(server.live_responses, 64 + 4);  // each thread may be about to drop one
    ASSERT_EQ(client.receive().body, std::to_string(i));
  }
  EXPECT_EQ(client.read_to_end(), "");
}

TEST_P(HttpServer, ReleasesEverythingWhereverClientsHangUpOrTheStopComes) {
  const std::string script = post_request("/echo", test::pattern(20000), expect_continue) +
                             chunked_request("/echo", test::pattern(20000)) +
                             get_request("/large") + post_request("/text/a", test::pattern(20000)) +
                             announce(2 * test_server::linger_threshold) + test::pattern(20000);
  std::mt19937 random(testing::UnitTest::GetInstance()->random_seed());
  std::vector<test::http_client> left_open;
  // Of 30 clients 10 reset, 10 stay open and 10 go out of scope with their round, which leaves 10
  // connections. The cut can fall inside a head, a body or a chunk, and the same GoogleTest seed
  // gives the same cuts.
  for (int round = 0; round < 30; ++round) {
    auto client = connect();
    client.send(script.substr(0, random() % script.size()));
    if (round % 3 == 0) client.reset();
    if (round % 3 == 1) left_open.push_back(std::move(client));
  }
  EXPECT_TRUE(eventually([&] { return server.live_connections == 10; }));

  left_open.push_back(connect());
  left_open.back().send(script.substr(0, 90000));
  // Eleven clients are still connected when the stop comes, and the threads must be able to finish
  // all the same.
  server.stop();
  server.threads.join();
}

TEST(HttpAcceptor, ServesAgainOnceDescriptorsAreFree) {
  const test::log_capture log;
  test_server server(boost::none);
  // Everything that is made on first use exists before the descriptors run out. Two calls,
  // since a response dies after it is sent, and UBSan needs a pipe to check a type that is new.
  test::http_client first(server.port());
  for (int i = 0; i < 2; ++i) ASSERT_EQ(first.call(get_request("/text/a")).body, "a");
  boost::asio::ip::tcp::socket waiting(server.threads.io, boost::asio::ip::tcp::v4());

  rlimit usual;
  ::getrlimit(RLIMIT_NOFILE, &usual);
  // A soft limit of 0 refuses new descriptors while open ones go on working, which is why
  // `waiting` was opened before. The hard limit stays, since an unprivileged process could not
  // raise it again.
  const rlimit none{0, usual.rlim_max};
  ::setrlimit(RLIMIT_NOFILE, &none);
  // The kernel completes the connection from the listen queue, so connect succeeds although accept
  // fails. One pending timer and one log line show that the acceptor pauses instead of retrying in
  // a tight loop.
  waiting.connect({boost::asio::ip::address_v4::loopback(), server.port()});
  EXPECT_TRUE(eventually([&] { return server.clock.pending().size() == 1; }));
  ::setrlimit(RLIMIT_NOFILE, &usual);

  EXPECT_EQ(log.count("[4] accept failed, code = 24, message = Too many open files"), 1);
  server.clock.advance(seconds(1));
  EXPECT_EQ(test::http_client(server.port()).call(get_request("/text/b")).body, "b");
}

TEST(ResponseChain, HandsResponsesToTheWriterInTheOrderOfTheirPlaces) {
  constexpr int count = 20'000;
  boost::asio::io_context io;
  detail::response_chain chain;
  std::vector<response_ptr> responses;
  for (int i = 0; i < count; ++i) responses.push_back(make_buffered_response(io, ""));

  std::jthread writer([&] {
    // The writer is called only after the pop that asks for it, so each call sees its own event.
    util::thread::event<response_ptr> popped;
    chain.set_writer([&popped](response_ptr next) { popped(next); });
    for (int expected = 0; expected < count; ++expected) {
      popped = {};
      chain.async_pop();
      ASSERT_EQ(popped.wait(), responses[expected]);
      chain.retire_current();
    }
  });
  // As a reader would: as many places as there is room for, filled in any order by four threads.
  std::minstd_rand random;
  for (int next = 0; next < count;) {
    if (chain.is_full()) {
      const util::thread::event<bool> room;
      // The handler sets its own copy of the event, and the wait on this one sees it.
      chain.async_wait_for_room([room](const auto&) { room(true); });
      room.wait();
      continue;
    }
    std::vector<std::pair<int, ResponseHandler>> places;
    while (next < count && !chain.is_full())
      places.emplace_back(next++, chain.make_response_handler());
    std::shuffle(places.begin(), places.end(), random);
    // Thread 1 takes the places 1, 5, 9 and so on, so each handler is called once. The threads are
    // declared after `places` and therefore joined before the handlers they use are destroyed.
    std::vector<std::jthread> fillers;
    for (std::size_t thread = 0; thread < 4; ++thread) {
      fillers.emplace_back([&, thread] {
        for (std::size_t i = thread; i < places.size(); i += 4) {
          places[i].second(responses[places[i].first]);
        }
      });
    }
  }
}

TEST(DateClock, TicksUntilItIsStopped) {
  test::io_threads threads;
  test::manual_clock& clock = test::manual_clock::install(threads.io);
  test::running_service running(util::make_intrusive<date_clock>(threads.context));
  for (int tick = 0; tick < 3; ++tick) {
    // The clock may move only once the timer is set, or the tick would be missed. A timer that is
    // pending again after an advance shows that the tick before it set the next one.
    ASSERT_TRUE(eventually([&] { return clock.pending().size() == 1; }));
    clock.advance(seconds(1));
  }
  EXPECT_FALSE(running.stop());
}

}  // namespace
}  // namespace torv::http
