/*
 * Runs the server as its own process and drives it from outside, through the control channel in
 * the first test and through text fed to its console in the other two. Each test has its own
 * server, whose replies, output and exit codes are compared with exact text, so a change of
 * wording or field order shows up here.
 */
#include <boost/json/parse.hpp>
#include <gmock/gmock.h>

#include "tests/end_to_end/probed_instance.hpp"
#include "tests/support/probe/calls.hpp"

namespace torv::test {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

TEST(ControlChannel, SwitchesTheRecordsOfCallsAndCountsThem) {
  probed_instance server;
  server.start_with_workers(1);
  EXPECT_EQ(server.control("support_info"), "0\nZEB Version:                1.0.0 native-1.0\n");

  server.call("echo");
  EXPECT_THAT(server.log(), Not(HasSubstr("[7]")));
  EXPECT_EQ(server.control("profile on requests worker_pool"), "0\nrequests worker_pool\n\n");
  server.call("missing");
  server.call("echo", "", "nothing");
  server.wait_for_log("function=missing");
  server.wait_for_log("Lease created for worker-1");

  // Three calls came in: 2 started and 1 did not, and the 2 that started split into 1 error and 1
  // success. The first echo counts too, though it ran before the records were switched on.
  const std::string reply = server.control("statistics get");
  EXPECT_THAT(reply,
              EndsWith(R"("totalRequestsReceived":3,"totalRequestsStarted":2,)"
                       R"("totalRequestsFailedToStart":1,"totalRequestsFinishedHttpError":1,)"
                       R"("totalRequestsFinishedHttpSuccess":1})"
                       "\n"));
  EXPECT_GT(boost::json::parse(reply.substr(2)).at("memoryWorkingSet").to_number<std::size_t>(),
            server.master().working_set_size() / 1024);
}

TEST(Console, CallsFunctionsUntilItIsToldToStopOrCannotGoOn) {
  // The output is what follows the startup text, from the first prompt on. In the second dialogue
  // 5 and -inf are inputs, ". " asks for a further one, and the empty line ends them.
  const struct {
    std::string input, output;
    unsigned exit_code;
  } dialogues[] = {{"", "@ ", 0},
                   {"deal deal 2 5\n -inf \n\n\ndeal", "@ . . 5\n\n-inf\n\n@ ", 0},
                   {"!\nnonsense\n@\ndeal deal 0 \n!\ndump-ticks last", "@ ! ! @ @ ! ! @ ", 0},
                   {"deal deal 1\n", "@ ", 3},
                   {"deal deal 1 1\nfive\n", "@ . ", 3},
                   {"deal other 1 \n", "@ ", 4},
                   {"nothing deal 1 \n", "@ ", 4}};
  instance server;
  for (const auto& [input, output, exit_code] : dialogues) {
    server.input = input;
    EXPECT_EQ(server.run(), exit_code) << input;
    EXPECT_EQ(server.out().substr(server.out().find('@')), output) << input;
  }
  EXPECT_THAT(server.log(), HasSubstr("Ticks 'last'"));
}

TEST(Console, ShowsErrorsAndResultsOfAnyLength) {
  probed_instance server;
  std::filesystem::copy(native_runtime() / "../examples/calc.zpk", server.path("auto_deploy"));
  std::string inputs, outputs;
  // This makes 13,890 characters of input and 16,890 of expected results.
  for (int i = 0; i < 3000; ++i) {
    inputs += std::to_string(i) + '\n';
    outputs += std::to_string(i) + "\n\n";
  }
  server.input = "calc add 1 1\n\ncalc missing 1 \ncalc echo 1 " + inputs;

  EXPECT_EQ(server.run({"--vtx-root", native_runtime()}), 0u);
  EXPECT_THAT(server.out(), HasSubstr("@ . Error: add takes two inputs\n@ Error: "));
  EXPECT_TRUE(server.out().ends_with(outputs + "@ "));
}

}  // namespace
}  // namespace torv::test
