// The server as its clients see it, over HTTP and HTTPS, with the in-process workers behind it.

#include <thread>

#include <boost/json/parse.hpp>
#include <gmock/gmock.h>

#include "tests/end_to_end/instance.hpp"
#include "tests/support/files.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/probe/calls.hpp"
#include "tests/support/wait.hpp"

namespace torv::test {
namespace {

using namespace testing;

// `fields` are further header lines, each with its own line end, as in "Expect: 100-continue\r\n".
std::string deal(const std::string& text, const std::string& fields = "") {
  return post_request("/deal/deal", params_with(text), fields);
}

/// Letters, since a call's input is a text.
std::string long_text(std::size_t size, unsigned seed) {
  std::string text = pattern(size, seed);
  // Keeps the low four bits of each byte, which gives the letters 'a' to 'p': 0x00 becomes 'a' and
  // 0xff becomes 'p'. The length stays the same, so callers can rely on it for size limits.
  for (char& c : text) c = static_cast<char>('a' + (c & 15));
  return text;
}

struct Http : Test {
  void start(arguments options) {
    const identity own = authority.issue("localhost");
    options.insert(options.end(),
                   {"--https", "127.0.0.1:0", "--tls-cert", own.cert, "--tls-key", own.key});
    server.start(options);
  }

  http_client connect(bool secure, const std::optional<identity>& as = std::nullopt) const {
    return secure ? http_client(server.port("https"), tls_options{as}) : http_client(server.port());
  }

  // Takes the end of a counter's name, such as "Received" for "totalRequestsReceived". The JSON is
  // cut out from the first to the last brace, since a status line comes before it.
  std::int64_t count_of(const std::string& requests) const {
    const std::string reply = server.control("statistics get");
    const std::size_t first = reply.find('{');
    const auto all = boost::json::parse(reply.substr(first, reply.rfind('}') + 1 - first));
    return all.at("totalRequests" + requests).as_int64();
  }

  instance server;
  // Declared after `server` because it is built from the server's path.
  certificate_authority authority{server.path()};
};

TEST_F(Http, ManyClientsPipelineCallsOfEverySizeAndFramingThroughOneWorker) {
  start({"--num-workers", "1"});
  constexpr std::size_t sizes[] = {1, 1000000, 10, 17000, 300000, 100};
  const auto run_client = [&](unsigned number) {
    auto client = connect(number % 2 == 1);
    std::vector<std::string> texts;
    std::string requests;
    for (const std::size_t size : sizes) {
      const std::string& text = texts.emplace_back(long_text(size, number));
      // The text is already in the list, so the first one counts as 1. Client 0 starts with a
      // plain body and client 2 with a chunked one; odd clients do the same over TLS. Between
      // them, every size travels in both framings over both transports.
      const bool chunked = (texts.size() + number / 2) % 2 == 0;
      requests += chunked ? chunked_request("/deal/deal", params_with(text)) : deal(text);
    }
    // Everything is sent before the first reply is read, so the replies must come back in the
    // order of the requests.
    client.pipeline(requests);
    for (const std::string& text : texts) EXPECT_TRUE(text_in(client.receive().body) == text);
  };
  std::vector<std::jthread> clients;
  for (unsigned number = 0; number < 8; ++number) clients.emplace_back(run_client, number);
  // Joins the threads, so the counts are read after the last reply: 8 clients with 6 calls each
  // make 48.
  clients.clear();
  EXPECT_EQ(count_of("Received"), 48);
  EXPECT_EQ(count_of("FinishedHttpSuccess"), 48);
}

TEST_F(Http, AsksForTheBodyOnlyOfACallThatItAccepts) {
  // With a linger threshold of 0 the server does not read past a refused body, so the 413 is
  // followed by the end of the connection.
  start({"--request-size-limit", "1K", "--http-linger-threshold", "0"});
  const std::string expect = "Expect: 100-continue\r\n";
  const auto head_of = [](const std::string& request) {
    // Keeps the empty line that ends the head, hence the 4, and leaves the body to be sent
    // separately.
    return request.substr(0, request.find("\r\n\r\n") + 4);
  };
  for (const bool secure : {false, true}) {
    auto client = connect(secure);
    EXPECT_EQ(client.call(head_of(deal("hi", expect))).status, 100);
    EXPECT_EQ(text_in(client.call(params_with("hi")).body), "hi");
    EXPECT_EQ(client.call(head_of(deal(long_text(2000, 1), expect))).status, 413);
    EXPECT_EQ(client.read_to_end(), "");
  }
}

TEST_F(Http, EachMistakeHasItsStatusAndTheConnectionSurvivesWhereItCan) {
  // Sets two borders. A body of 1024 bytes is accepted, 1025 to 4096 are refused but read to their
  // end so that the connection can go on, and 4097 closes it.
  start({"--request-size-limit", "1K", "--http-linger-threshold", "4K"});
  const std::string bad_path = "404 URI-path not of form '/APPLICATION/FUNCTION'";
  const std::string too_large = "413 Content-Length exceeds size limit of 1024 bytes";
  // This line is 26 characters long, so a '?' right behind it stands at position 26, counted from
  // zero, as the parse error says.
  const std::string post = "POST /deal/deal HTTP/1.1\r\n";
  const struct {
    std::string request, status;
    bool survives = true;
  } cases[] = {
      {post_request("http://host/d%65al/deal;p?q", params_with("hi")), "200 OK"},
      {post_request("/deal", ""), bad_path},
      {post_request("/deal/deal/", ""), bad_path},
      {post_request("*", ""), bad_path},
      {post_request("/%ff/deal", ""), "400 The request URL is invalid"},
      {post_request("/other/deal", "x"), "404 Component not found."},
      {post_request("/deal/d%65al", "x"), "404 Function not found."},
      {post_request("/deal/deal", std::string(1024, '\xff')), "500 malformed input"},
      {get_request("/deal/deal"), "404 URL not found"},
      {get_request("/control/vtx%5Flist"), "404 URL not found"},
      {get_request("/control/vtx_list/"), "404 URL not found"},
      {"HEAD /control/vtx_list HTTP/1.1\r\n\r\n", "405 Unsupported method"},
      {post_request("/deal/deal", pattern(1025)), too_large},
      {post_request("/deal/deal", pattern(4096)), too_large},
      {post_request("/deal/deal", pattern(4097)), too_large, false},
      {chunked_request("/deal/deal", pattern(1025)),
       "413 Request body exceeds size limit of 1024 bytes", false},
      {post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       "400 The request body is malformed or incomplete", false},
      {post + "\r\n", "411 Content-Length missing", false},
      {post + "?\r\n\r\n", "400 Parse Error at character: 26", false},
  };
  for (const bool secure : {false, true}) {
    for (const auto& mistake : cases) {
      SCOPED_TRACE(mistake.request.substr(0, 80));
      auto client = connect(secure);
      // The second call is sent along with the mistake. It is answered only if the server finds
      // exactly where the bad request ends; a status of 0 means that the connection closed without
      // a reply.
      const http_reply reply = client.call(mistake.request + deal("next"));
      EXPECT_EQ(reply.summary(), mistake.status);
      EXPECT_EQ(reply.keep_alive, mistake.survives);
      EXPECT_EQ(client.receive().status, mistake.survives ? 200 : 0);
    }
  }
}

TEST_F(Http, TellsItsRootAndItsRuntimes) {
  start({"--vtx-root", native_runtime(), "--num-workers", "1", "--http", "0"});
  for (const bool secure : {false, true}) {
    auto client = connect(secure);
    EXPECT_EQ(client.call(get_request("/control/instance_root")).body, canonical(server.path()));
    // The list must hold this one runtime and no other, with its root given as a path free of
    // links.
    const boost::json::value expected = {
        {"id", 1}, {"root", canonical(native_runtime()).native()}, {"version", "1.0"}};
    EXPECT_THAT(boost::json::parse(client.call(get_request("/control/vtx_list")).body).as_array(),
                ElementsAre(expected));
  }
}

TEST_F(Http, ClientsMayCallWhatTheTableSaysOfTheirCertificates) {
  const identity revoked = authority.issue("any");
  const struct {
    std::optional<identity> client;
    // Expected statuses without and with `--tls-allow-all-clients`. That switch admits only names
    // the table lacks: "other" is listed for calc alone and stays refused. Names match exactly, so
    // "Dealer" is unlisted, and so is the five-character name that begins with "any" and a null
    // character. A revoked certificate gets no reply at all.
    unsigned if_only_listed, if_all;
  } cases[] = {
      {authority.issue("any"), 200, 200},
      {authority.issue("dealer"), 200, 200},
      {authority.issue("other"), 403, 403},
      {authority.issue("Dealer"), 403, 200},
      {authority.issue(std::string("any\0x", 5)), 403, 200},
      {std::nullopt, 403, 200},
      {revoked, 0, 0},
  };
  for (const bool all : {false, true}) {
    arguments options{"--log-severity",     "0",
                      "--tls-verify-peer",  "optional",
                      "--tls-ca",           authority.cert(),
                      "--tls-crl",          authority.revoke({revoked}),
                      "--tls-allow-client", "any",
                      "--tls-allow-client", "dealer=calc,deal",
                      "--tls-allow-client", "other=calc"};
    if (all) options.push_back("--tls-allow-all-clients");
    start(options);
    for (const auto& row : cases) {
      // The escaped path stands for /deal/deal, so the table has to be applied to the decoded
      // name.
      EXPECT_EQ(
          connect(true, row.client).call(post_request("/d%65al/deal", params_with(""))).status,
          all ? row.if_all : row.if_only_listed)
          << &row - cases;
    }
    // Plain HTTP carries no certificate, and the table does not apply to it.
    EXPECT_EQ(connect(false).call(deal("plain")).status, 200);
    server.wait_for_log("CN=any' at depth 0 failed verification: certificate revoked");
    server.stop();
  }
}

TEST_F(Http, ClientsThatHangUpAtAnyPointLeaveTheWorkerFreeAndTheCountsWhole) {
  start({"--num-workers", "1", "--profile", "on:requests"});
  const std::string large = deal(long_text(4000000, 1));

  // The first holds the worker in the middle of its body, so that all the others wait in the queue.
  auto first = connect(false);
  // Sends the head and only the start of the body, which keeps the single worker waiting for the
  // rest.
  first.send(large.substr(0, 1000));
  server.wait_for_log("type=request_start");
  constexpr int waiting = 300;
  for (int i = 0; i < waiting; ++i) {
    auto client = connect(i % 10 == 0);
    client.send(i % 3 == 0 ? large.substr(0, 1000) : deal("hi"));
    // Counts the first call and this one, so 2 when i is 0. Without the wait a client could hang
    // up before its request was received, and the totals below would vary.
    ASSERT_TRUE(eventually([&] { return count_of("Received") == i + 2; }));
    if (i % 2 == 0) client.reset();
  }
  first.reset();

  auto mid_result = connect(true);
  mid_result.send(large);
  // The worker is done with the first call, the 300 from the queue and this one, whose result the
  // client has not read when it resets.
  server.wait_for_log("type=request_finish", waiting + 2);
  mid_result.reset();

  EXPECT_EQ(text_in(connect(false).call(deal("still there")).body), "still there");
  EXPECT_EQ(count_of("Started"), waiting + 3);
  // A third of the queued clients, 100, sent an unfinished body, as did the first, so at least 101
  // calls must end in an error.
  EXPECT_GT(count_of("FinishedHttpError"), waiting / 3);
  // Each started call ends exactly once: 1 + 300 + 1 + 1 = 303.
  EXPECT_EQ(count_of("FinishedHttpError") + count_of("FinishedHttpSuccess"), waiting + 3);
  server.wait_for_log("component=deal function=deal", waiting + 3);
}

}  // namespace
}  // namespace torv::test
