/*
 * Tests the basic request broker together with a real component manager and queue scheduler. A
 * `call` plays the front end: its constructor starts the request, and its methods wait for the
 * outcomes that the handlers record. In the `Broker` tests the test itself is also the worker,
 * reading messages from the peer and answering them, so the order of the `expect` and `send` steps
 * fixes how far a call has come. The `TestWorker` tests use a worker inside the process instead.
 */
#include <cstdlib>
#include <filesystem>

#include <boost/make_shared.hpp>
#include <gmock/gmock.h>

#include "foundation/util/filesystem.hpp"
#include "foundation/zu/scope_guard.hpp"
#include "proto/torv.master.VORTANParams.pb.h"
#include "proto/torv.master.VORTANResult.pb.h"
#include "src/common/error_code.hpp"
#include "src/component_manager/file_system_component_manager.hpp"
#include "src/request_broker/basic_request_broker.hpp"
#include "src/scheduler/composite_schedulers.hpp"
#include "src/scheduler/queue_scheduler.hpp"
#include "src/worker_manager/local_test_async_worker.hpp"
#include "tests/support/files.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/wait.hpp"
#include "tests/worker_protocol/worker_peer.hpp"

namespace torv::master::request_broker {
namespace {

namespace errors = boost::asio::error;
using code = boost::system::error_code;
using worker_error = worker_protocol::error_code;
using worker_protocol::CreateContext;
using worker_protocol::DestroyContext;
using worker_protocol::StartWorkRequest;

/// One call, made as a front end makes it and waited for step by step.
class call {
 public:
  // The handlers share the state and copies of the outcomes instead of pointing to the call, so
  // they may run after it is gone. Each stores its pointer before it signals, so whoever has
  // waited for the signal finds the pointer set.
  call(RequestBroker& broker, const std::string& function, std::size_t size) {
    const auto on_response = [state = state_, answered = answered_](const code& ec, auto response) {
      state->response = std::move(response);
      answered(ec);
    };
    broker.start_request(u"calc", function, WorkRequestIdentifier(5), size,
                         [=, state = state_, started = started_](const code& ec, const auto& make) {
                           if (!ec) state->request = make(on_response);
                           started(ec);
                         });
  }

  // Clears the shared state instead of just letting go of it, since the request may keep the
  // handler that shares it, and the two would then keep each other alive.
  ~call() { *state_ = {}; }

  code started() const { return started_.get(); }
  code answered() const { return answered_.get(); }
  boost::intrusive_ptr<Request>& request() { return started(), state_->request; }
  boost::intrusive_ptr<Response>& response() { return answered(), state_->response; }

  /// A write of the whole body completes only once the reply has begun, or the call has failed.
  test::outcome<code, std::size_t> start_write(std::string_view bytes) {
    test::outcome<code, std::size_t> written;
    // The bytes are not copied here, so they must last until the write completes. `write` waits
    // for that, so a temporary will do there; with `start_write` the caller must keep them.
    request()->async_write_some(boost::asio::buffer(bytes), written);
    return written;
  }
  code write(std::string_view bytes) { return std::get<0>(start_write(bytes).get()); }

  code abort() {
    test::outcome<code> aborted;
    request()->abort(aborted);
    return aborted.get();
  }

  /// The result, followed by the error in brackets where it is not whole.
  std::string read() {
    if (answered()) return "[" + answered().message() + "]";
    for (std::string bytes;;) {
      test::outcome<code, util::asio::const_buffers> fetched;
      response()->async_fetch(1, fetched);
      const auto [ec, buffers] = fetched.get();
      // A result of three bytes that is cut off after "ou" reads as those two letters and the
      // message in brackets, while one that ended in full has no brackets.
      if (ec) return ec == errors::eof ? bytes : bytes + "[" + ec.message() + "]";
      for (const auto& buffer : buffers) {
        bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
      }
      // Without this the next fetch would lend the same bytes again.
      response()->consume(buffer_size(buffers));
    }
  }

 private:
  struct handles {
    boost::intrusive_ptr<Request> request;
    boost::intrusive_ptr<Response> response;
  };

  std::shared_ptr<handles> state_ = std::make_shared<handles>();
  test::outcome<code> started_, answered_;
};

/// The component "calc", a pool without workers, and the broker over the two.
class BrokerFixture : public testing::Test {
 protected:
  static component_manager::ComponentMetaData deploy(const zu::filesystem::upath& directory) {
    std::filesystem::create_directory(directory);
    return component_manager::ComponentMetaData(vtx_install::VTXInstallationIdentifier(1));
  }

  void use(const scheduler::scheduler_ptr& workers, boost::optional<std::size_t> limit = {}) {
    broker = new BasicRequestBroker(threads.io, components, workers, limit);
  }

  // Built from top to bottom and destroyed in reverse: the broker goes before the pool and the
  // components it uses, those before the threads that run them, and the folder after the
  // components kept in it.
  const test::log_capture log;
  const util::filesystem::temporary_directory root;
  test::io_threads threads;
  boost::shared_ptr<component_manager::FileSystemComponentManager> components =
      boost::make_shared<component_manager::FileSystemComponentManager>(threads.io, root.path());
  boost::shared_ptr<component_manager::Binding> binding = components->bind(u"calc", deploy);
  boost::intrusive_ptr<scheduler::QueueScheduler> pool =
      scheduler::make_queue_scheduler(threads.io, make_profile_state());
  boost::intrusive_ptr<RequestBroker> broker =
      new BasicRequestBroker(threads.io, components, pool, boost::none);
};

/// With one worker, which the test plays over a real socket.
class Broker : public BrokerFixture {
 protected:
  Broker() { connect(); }

  // The peer must answer the token request before the worker joins the pool; the 42 is what
  // responses and log lines then give as the worker's id. This replaces `worker` and
  // `registration`, so a test that still needs the old ones must keep or remove them first.
  void connect(const scheduler::health_check_type& check = scheduler::detail::no_health_check) {
    worker = peer.connect(threads.io);
    const test::outcome<code, boost::optional<std::uint64_t>> token;
    worker->get_token(token);
    peer.expect<worker_protocol::GetToken>();
    peer.send_token(42);
    token.get();
    registration = pool->add_resource(worker, check);
  }

  /// Returns the context's name.
  std::string grant_context(std::uint64_t id) {
    const auto request = peer.expect<CreateContext>();
    peer.send_context(id);
    return request.name();
  }

  /// Shows that the worker is free and in step, and returns the context that the call named.
  std::uint64_t expect_a_call_to_succeed() {
    // Expects no `CreateContext`, so the worker must already hold the component's context.
    // Anything left over from an earlier call would turn up here as a wrong message, body or
    // result.
    call next(*broker, "f", 2);
    const auto written = next.start_write("in");
    const auto request = peer.expect<StartWorkRequest>();
    EXPECT_EQ(peer.read_body(2).value_or("aborted"), "in");
    EXPECT_FALSE(written.ready());
    peer.send_result("out");
    EXPECT_EQ(next.read(), "out");
    EXPECT_EQ(written.get(), std::tuple(code(), 2));
    return request.work_context();
  }

  test::worker_peer peer;
  scheduler::resource_type worker;
  boost::intrusive_ptr<scheduler::Registration> registration;
};

TEST_F(Broker, StreamsACallThroughAWorkerAndKeepsItsContext) {
  const std::string body = test::pattern(50'000, 1), result = test::pattern(70'000, 2);
  {
    call first(*broker, "add", body.size());
    EXPECT_EQ(peer.expect<CreateContext>(),
              CreateContext(root.path().native() + "/calc_1", WorkRequestIdentifier(5)));
    peer.send_context(3);
    // Written in two parts, the body is accepted in full before the peer has read the call or
    // replied, unlike a body written in one piece.
    EXPECT_FALSE(first.write(body.substr(0, 10)));
    EXPECT_FALSE(first.write(body.substr(10)));
    EXPECT_EQ(peer.expect<StartWorkRequest>(),
              StartWorkRequest(3, "add", WorkRequestIdentifier(5), body.size()));
    EXPECT_TRUE(peer.read_body(body.size()) == body);
    peer.send_result(result);
    EXPECT_TRUE(first.read() == result);
    EXPECT_EQ(first.response()->get_length(), result.size());
    EXPECT_EQ(first.response()->get_worker_id().value_or(0), 42u);
  }
  EXPECT_EQ(expect_a_call_to_succeed(), 3u);
}

TEST_F(Broker, PassesOnEveryErrorOfTheWorkerWhichThenServesOn) {
  const call refused(*broker, "f", 0);
  peer.expect<CreateContext>();
  peer.send_error(worker_error::create_context_error());
  EXPECT_EQ(refused.started(), worker_error::create_context_error());

  for (const int value : {1, 2, 3, 4, 5, 6, 99}) {
    const call failed(*broker, "f", 0);
    // The failed creation above left no context, so the first round grants one, and the rounds
    // after it use it again.
    if (value == 1) grant_context(0);
    peer.expect<StartWorkRequest>();
    peer.send_error(worker_error(value));
    EXPECT_EQ(failed.answered(), worker_error(value));
    // The answer can arrive before the start handler has stored the request. Waiting here keeps
    // that handler from storing it after the destructor has cleared the state.
    failed.started();
  }
  expect_a_call_to_succeed();
  EXPECT_EQ(log.count("[4] Request 0:0:5 could not be processed by Worker 42"), 1u);
  // Errors that the worker reports in its replies are not held against the worker itself.
  EXPECT_THAT(worker->get_error_history(), testing::IsEmpty());
}

TEST_F(Broker, ACallThatIsGivenUpLeavesNothingForTheNext) {
  for (const bool explicitly : {true, false}) {
    call broken(*broker, "f", 10);
    if (explicitly) grant_context(0);
    EXPECT_FALSE(broken.write("half"));
    // Of 10 bytes 4 are written, so 12 more do not fit; the write is refused and the call stays
    // open.
    EXPECT_EQ(broken.write("far too much"), errors::message_size);
    peer.expect<StartWorkRequest>();
    if (explicitly) broken.abort();
    // Letting go of the request gives up the call too, which the second round shows by not calling
    // `abort`. Either way the peer finds the body cut off.
    broken.request().reset();
    EXPECT_FALSE(peer.read_body(10));
    peer.send_error(worker_error::work_request_aborted());
    EXPECT_EQ(broken.answered(), worker_error::work_request_aborted());
  }
  {
    call unread(*broker, "f", 0);
    peer.expect<StartWorkRequest>();
    peer.send_result(test::pattern(70'000));
    EXPECT_TRUE(unread.request() && unread.response());
  }
  expect_a_call_to_succeed();
}

TEST_F(Broker, ADeathFailsTheCallOnlyOnceTheWorkerMayHaveReadItAndElseItGoesToTheNext) {
  // `reached` is the number of stages done before the death. In rounds 0 to 2 the call goes to the
  // next worker; in rounds 3 to 5 it fails, in the last one with two of three result bytes sent.
  const std::vector<boost::function<void()>> stages = {
      [&] { peer.expect<CreateContext>(); },    [&] { peer.send_context(0); },
      [&] { peer.expect<StartWorkRequest>(); }, [&] { peer.read_body(2); },
      [&] { peer.send_result("ou", 3); },
  };
  // Before the first stage the worker dies with the context's request unread, after it with its
  // reply owed, after the second with the call's request still held for the body. Once the call
  // has left, even unread, its body is no longer held, and the call fails.
  const std::size_t read_from = 2;
  // Fails a worker that has an error on record, which a dead one has. The fixture's first worker
  // was added without this check, so it is replaced before the rounds begin.
  const auto checks_its_history = [this](const scheduler::HealthReport& report) {
    report(worker->get_error_history().empty() ? scheduler::resource_health::passed
                                               : scheduler::resource_health::failed);
  };
  const test::outcome<> unchecked_removed;
  registration->remove(unchecked_removed);
  unchecked_removed.get();
  connect(checks_its_history);
  for (std::size_t reached = 0; reached <= stages.size(); ++reached) {
    SCOPED_TRACE(reached);
    const auto dead = worker;
    const test::outcome<> removed;
    {
      call doomed(*broker, "f", 2);
      for (std::size_t i = 0; i < std::min(reached, read_from); ++i) stages[i]();
      std::optional<test::outcome<code, std::size_t>> written;
      const auto write = [&] { written = doomed.start_write("in"); };
      // The call's message is held back until the body comes, so the write has to start before the
      // stage that waits for that message.
      if (reached > read_from) write();
      for (std::size_t i = read_from; i < reached; ++i) stages[i]();
      peer.close();
      if (reached == read_from) write();
      registration->remove(removed);
      if (reached > read_from) {
        EXPECT_THAT(doomed.read(), testing::EndsWith("]"));
      } else {
        // The next worker has the call, and the body comes as it would have.
        removed.get();
        connect(checks_its_history);
        grant_context(1);
        if (reached < read_from) write();
        peer.expect<StartWorkRequest>();
        EXPECT_EQ(peer.read_body(2).value_or("aborted"), "in");
        peer.send_result("out");
        EXPECT_EQ(doomed.read(), "out");
        EXPECT_EQ(written->get(), std::tuple(code(), 2));
      }
    }
    EXPECT_THAT(dead->get_error_history(), testing::Not(testing::IsEmpty()));
    // Each round with a worker that has no context yet.
    const test::outcome<> replaced;
    // After a failed call `registration` is still the dead worker's; after a rescued one it is the
    // second worker's.
    registration->remove(reached > read_from ? removed : replaced);
    (reached > read_from ? removed : replaced).get();
    connect(checks_its_history);
  }
}

TEST_F(Broker, AReplacedComponentGoesAfterItsLastCallAndItsContext) {
  std::optional<call> running(std::in_place, *broker, "f", 0);
  const std::filesystem::path old_directory = grant_context(1);
  peer.expect<StartWorkRequest>();
  running->started();
  // Waits behind `running` for the one worker, and already belongs to the old deployment, as its
  // context 1 below shows.
  std::optional<call> queued(std::in_place, *broker, "f", 0);

  binding->deploy(deploy, [] {});
  for (auto* old : {&running, &queued}) {
    if (old == &queued) {
      EXPECT_EQ(peer.expect<StartWorkRequest>().work_context(), 1u);
    }
    peer.send_result("old");
    EXPECT_EQ((*old)->read(), "old");
    (*old)->started();
    EXPECT_TRUE(exists(old_directory));
    old->reset();
  }
  // The context is dropped only when the last old call has ended. The folder may go a little later
  // on another thread, hence the polling.
  EXPECT_EQ(peer.expect<DestroyContext>().work_context(), 1u);
  EXPECT_TRUE(test::eventually([&] { return !exists(old_directory); }));

  const call fresh(*broker, "f", 0);
  EXPECT_EQ(grant_context(2), root.path().native() + "/calc_2");
  EXPECT_EQ(peer.expect<StartWorkRequest>().work_context(), 2u);
  peer.send_result("new");
  EXPECT_FALSE(fresh.started() || fresh.answered());
}

using BrokerWithoutWorkers = BrokerFixture;

TEST_F(BrokerWithoutWorkers, RefusesWhatItCanBeforeItAsksForAWorker) {
  use(new scheduler::MultiScheduler({}), 100);
  // Half of the limit, 50, draws no warning. A size of 51 does, but is still let through, as is
  // 100, the limit itself; 101 throws at once.
  EXPECT_EQ(call(*broker, "f", 50).started(), master::error_code::unsupported_component());
  EXPECT_THAT(log.lines(), testing::Each(testing::StartsWith("[0]")));
  call(*broker, "f", 51).started();
  call(*broker, "f", 100).started();
  EXPECT_TRUE(log.contains(
      "[3] (request = 0:0:5) specified request size 51 bytes exceeds half of configured request "
      "size limit of 100 bytes.  (To increase this limit, use --request-size-limit.)"));
  EXPECT_THROW(call(*broker, "f", 101), RequestTooLarge);
  binding.reset();
  EXPECT_THAT([&] { call(*broker, "f", 1); },
              testing::ThrowsMessage<ComponentNotFound>(testing::StrEq("component not found")));
}

class TestWorker : public BrokerFixture {
 protected:
  TestWorker() {
    pool->add_resource(new worker_manager::LocalTestAsyncWorker(threads.io, 0),
                       scheduler::detail::no_health_check);
  }
};

TEST_F(TestWorker, EchoesValidParametersAndAnswersEverythingElse) {
  VORTAN_Params params;
  params.set_nargout(1);
  params.add_rhs()->set_type(VORTAN_Array::INT8);
  VORTAN_Result result;
  *result.mutable_lhs() = params.rhs();
  const std::string valid = params.SerializeAsString();

  EXPECT_EQ(call(*broker, "other", 1).started(), worker_error::work_type_error());
  for (const bool read : {false, true}) {  // a result that is left must not reach the next call
    call echo(*broker, "deal", valid.size());
    EXPECT_FALSE(echo.write(valid.substr(0, 3)));
    EXPECT_EQ(echo.write(valid), errors::message_size);
    EXPECT_FALSE(echo.write(valid.substr(3)));
    // With the body complete it is too late to abort: this fails, yet the result still comes.
    EXPECT_EQ(echo.abort(), master::error_code::internal_error());
    if (read) {
      EXPECT_EQ(echo.read(), result.SerializeAsString());
    }
  }
  for (const std::string body : {"", "nonsense"}) {
    call malformed(*broker, "deal", body.size());
    malformed.request();
    if (!body.empty()) malformed.write(body);
    EXPECT_EQ(malformed.read(), "[malformed input]");
  }
  call aborted(*broker, "deal", 10);
  aborted.write("half");
  EXPECT_FALSE(aborted.abort());
  EXPECT_EQ(aborted.answered(), worker_error::work_request_aborted());
}

TEST_F(TestWorker, MisuseEndsTheProcess) {
  // In this style the child process runs the test again from its start up to the statement that
  // must die, so the steps before that statement happen there too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each death test runs the fixture again, in a process that never gets to remove its folder.
  const char* const tmpdir = std::getenv("TMPDIR");
  const zu::util::scope_guard restore([was = std::string(tmpdir ? tmpdir : "")] {
    was.empty() ? ::unsetenv("TMPDIR") : ::setenv("TMPDIR", was.c_str(), 1);
  });
  ::setenv("TMPDIR", root.path().c_str(), 1);
  const auto drop_the_factory = [&] {
    // This handler ignores the factory, which is the misuse. The second call is waited for so that
    // the process lives until the broker has noticed on its own threads.
    broker->start_request(u"calc", "deal", {}, 1, [](const auto&, const auto&) {});
    call(*broker, "deal", 1).started();
  };
  EXPECT_DEATH(drop_the_factory(), "never read the response!");
  call aborted(*broker, "deal", 1);
  aborted.abort();
  EXPECT_DEATH(aborted.write("x"), "tried to write data after abort!");
  EXPECT_DEATH(aborted.abort(), "tried to call abort twice!");
}

}  // namespace
}  // namespace torv::master::request_broker
