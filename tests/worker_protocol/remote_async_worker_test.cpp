#include "worker_protocol/remote_async_worker.hpp"

#include <filesystem>
#include <future>

#include <boost/optional/optional_io.hpp>
#include <gmock/gmock.h>

#include "foundation/util/asio/error.hpp"
#include "tests/support/files.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/wait.hpp"
#include "tests/worker_protocol/worker_peer.hpp"
#include "worker_protocol/connect_back_acceptor.hpp"

namespace torv::worker_protocol {
namespace {

namespace errors = boost::asio::error;
using namespace std::string_literals;
using code = boost::system::error_code;
using method = AsyncWorker::method_id;
using history = AsyncWorker::error_history;
using id_outcome = test::outcome<code, boost::optional<std::uint64_t>>;

std::string copy_of(const util::asio::const_buffers& buffers) {
  std::string bytes(boost::asio::buffer_size(buffers), '\0');
  boost::asio::buffer_copy(boost::asio::buffer(bytes), buffers);
  return bytes;
}

struct RemoteWorker : testing::Test {
  /// A call without a body has its request read here; one with a body sends it with the body.
  std::uint64_t start(std::uint64_t length) {
    test::outcome<code, std::uint64_t> started;
    worker->start_work(StartWorkRequest(0, "f", {}, length), started);
    EXPECT_FALSE(std::get<0>(started.get()));
    if (length == 0) peer.expect<StartWorkRequest>();
    return std::get<1>(started.get());
  }

  auto write(std::uint64_t call, std::string_view first, std::string_view second = {}) {
    test::outcome<code, std::size_t> written;
    worker->async_write_some_impl(call, {boost::asio::buffer(first), boost::asio::buffer(second)},
                                  written);
    return written;
  }

  code abort(std::uint64_t call) {
    test::outcome<code> aborted;
    worker->abort_work(call, aborted);
    return aborted.get();
  }

  auto result_of(std::uint64_t call) {
    test::outcome<code, std::uint64_t, std::uint64_t> result;
    worker->get_result(call, result);
    return result.get();
  }

  std::pair<code, std::string> fetch(std::uint64_t result, std::size_t at_least) {
    test::outcome<code, util::asio::const_buffers> fetched;
    worker->async_fetch_impl(result, at_least, fetched);
    const auto [ec, buffers] = fetched.get();
    return {ec, copy_of(buffers)};
  }

  test::io_threads threads;
  test::worker_peer peer;
  boost::intrusive_ptr<RemoteAsyncWorker> worker = peer.connect(threads.io);
};

TEST_F(RemoteWorker, RemembersItsTokenAndItsContextsWithTheirData) {
  id_outcome token, created, refused, token_again;
  worker->get_token(token);
  peer.expect<GetToken>();
  peer.send_token(17);
  EXPECT_EQ(std::get<1>(token.get()), 17ul);
  worker->get_token(token_again);
  EXPECT_EQ(token_again.get(), token.get());

  const auto data = std::make_shared<int>();
  worker->create_context(u"ä", service::work_id_type(5), data, created);
  EXPECT_EQ(peer.expect<CreateContext>(), CreateContext("\xc3\xa4", service::work_id_type(5)));
  peer.send_context(3);
  EXPECT_EQ(std::get<1>(created.get()), 3ul);
  worker->create_context(u"b", {}, data, refused);
  peer.expect<CreateContext>();
  peer.send_error(error_code::create_context_error());
  EXPECT_EQ(std::get<0>(refused.get()), error_code::create_context_error());
  EXPECT_EQ(worker->get_cached_context(u"ä"), 3ul);
  EXPECT_FALSE(worker->get_cached_context(u"b"));
  EXPECT_TRUE(test::eventually([&] { return data.use_count() == 2; }));

  test::outcome<code> destroyed;
  worker->destroy_context(3, destroyed);
  EXPECT_FALSE(destroyed.get());
  EXPECT_EQ(peer.expect<DestroyContext>().work_context(), 3u);
  EXPECT_FALSE(worker->get_cached_context(u"ä"));
  EXPECT_EQ(data.use_count(), 1);
  EXPECT_EQ(worker->get_error_history(), history());
}

TEST_F(RemoteWorker, FramesTheBodyAndSendsNothingBeyondItsLength) {
  const auto call = start(8);
  EXPECT_EQ(write(call, "ab", "c").get(), std::tuple(code(), 3));
  EXPECT_EQ(write(call, "").get(), std::tuple(code(), 0));
  EXPECT_EQ(write(call, "too", "long").get(), std::tuple(errors::message_size, 0));
  EXPECT_EQ(write(call, "defg").get(), std::tuple(code(), 4));
  EXPECT_FALSE(abort(call));
  EXPECT_EQ(peer.expect<StartWorkRequest>().content_length(), 8ul);
  EXPECT_EQ(peer.read(32), "\3\0\0\0\0\0\0\0abc\4\0\0\0\0\0\0\0defg\0\0\0\0\0\0\0\0\1"s);
  peer.send_error(error_code::work_request_aborted());
  EXPECT_EQ(result_of(call), std::tuple(code(error_code::work_request_aborted()), 0, 0));
  EXPECT_EQ(fetch(0, 1).first, errors::eof);

  // After a whole body there is nothing to abort.
  const std::string large = test::pattern(3'000'000);
  const auto next = start(2 * large.size());
  const auto written = write(next, large, large);
  peer.expect<StartWorkRequest>();
  EXPECT_TRUE(peer.read_body(2 * large.size()) == large + large);
  EXPECT_EQ(written.get(), std::tuple(code(), 2 * large.size()));
  EXPECT_FALSE(abort(next));
  EXPECT_EQ(worker->get_error_history(), history());
  worker.reset();
  EXPECT_TRUE(peer.at_end());
}

TEST_F(RemoteWorker, AWriteAndAResultUnderWayKeepTheWorkerAlive) {
  const std::string large = test::pattern(3'000'000);
  const auto call = start(large.size());
  const auto written = write(call, large);
  test::outcome<code, std::uint64_t, std::uint64_t> result;
  worker->get_result(call, result);
  worker.reset();

  peer.expect<StartWorkRequest>();
  EXPECT_TRUE(peer.read_body(large.size()) == large);
  EXPECT_EQ(written.get(), std::tuple(code(), large.size()));
  peer.send_result("ok");
  EXPECT_EQ(result.get(), std::tuple(code(), 0, 2));
  EXPECT_TRUE(peer.at_end());
}

TEST(RemoteWorkerRequest, LeavesInOneWriteWithWhatFollowsIt) {
  const code broken_pipe = errors::broken_pipe;
  const struct {
    const char* name;
    bool worker_gone;
    bool aborted;  ///< or else a chunk of the body comes first
    std::string after_the_request;
    code outcome;
    history recorded;
  } cases[] = {
      {"a chunk", false, false, "\3\0\0\0\0\0\0\0abc"s, {}, {}},
      {"the abort marker", false, true, "\0\0\0\0\0\0\0\0\1"s, {}, {}},
      {"a chunk, to a worker that is gone",
       true,
       false,
       "",
       broken_pipe,
       {{method::start_work, broken_pipe}, {method::async_write_some, broken_pipe}}},
      {"the abort marker, to a worker that is gone",
       true,
       true,
       "",
       broken_pipe,
       {{method::start_work, broken_pipe}}},
  };
  for (const auto& [name, worker_gone, aborted, after_the_request, outcome, recorded] : cases) {
    SCOPED_TRACE(name);
    test::io_threads threads;
    test::worker_peer peer;
    const auto worker = peer.connect(threads.io);
    test::outcome<code, std::uint64_t> started;
    worker->start_work(StartWorkRequest(0, "f", {}, 5), started);
    EXPECT_EQ(started.get(), std::tuple(code(), 0));
    EXPECT_FALSE(peer.has_input());
    if (worker_gone) peer.close();

    if (aborted) {
      test::outcome<code> aborted_outcome;
      worker->abort_work(0, aborted_outcome);
      EXPECT_EQ(aborted_outcome.get(), outcome);
    } else {
      test::outcome<code, std::size_t> written;
      worker->async_write_some_impl(0, {boost::asio::buffer("abc", 3)}, written);
      EXPECT_EQ(written.get(), std::tuple(outcome, outcome ? 0 : 3));
    }
    EXPECT_EQ(worker->get_error_history(), recorded);
    if (worker_gone) continue;
    EXPECT_EQ(peer.expect<StartWorkRequest>(), StartWorkRequest(0, "f", {}, 5));
    EXPECT_EQ(peer.read(after_the_request.size()), after_the_request);
  }
}

TEST_F(RemoteWorker, LendsAResultUpToItsLength) {
  const auto call = start(0);
  peer.send_result("0123456789 and beyond", 10);
  ASSERT_EQ(result_of(call), std::tuple(code(), 0, 10));
  EXPECT_EQ(fetch(0, 16).first, errors::invalid_argument);
  EXPECT_EQ(fetch(0, 4).second, "0123456789");
  worker->consume(0, 10);
  EXPECT_EQ(fetch(0, 1).first, errors::eof);
  // What lies beyond is no reply, and can't be one.
  EXPECT_EQ(worker->get_error_history(),
            history({{method::async_fetch, errors::invalid_argument},
                     {method::get_result, util::asio::error::unexpected_bytes()}}));
  EXPECT_TRUE(peer.at_end());
}

TEST_F(RemoteWorker, ATruncatedResultIsAnError) {
  const auto call = start(0);
  peer.send_result("0123", 10);
  peer.close();
  result_of(call);
  EXPECT_EQ(fetch(0, 1).second, "0123");
  worker->consume(0, 4);
  EXPECT_EQ(fetch(0, 1).first, errors::connection_reset);
  EXPECT_EQ(worker->get_error_history(),
            history({{method::async_fetch, errors::connection_reset}}));
}

TEST_F(RemoteWorker, DropsWhatACallerLeftOfItsResult) {
  const auto first = start(0);
  // More than the socket holds: the worker is stuck until the master reads on.
  auto sent = std::async(std::launch::async, [&] { peer.send_result(test::pattern(2'000'000)); });
  result_of(first);
  fetch(0, 1);

  const auto second = start(0);
  sent.get();
  peer.send_result("mine");
  EXPECT_EQ(result_of(second), std::tuple(code(), 1, 4));
  EXPECT_EQ(fetch(1, 4).second, "mine");
  EXPECT_EQ(worker->get_error_history(), history());
}

TEST_F(RemoteWorker, OnceItHangsUpReadsWhatHasComeAndThenTheEnd) {
  const auto call = start(0);
  peer.send_result("mine");
  worker->hang_up();
  EXPECT_EQ(result_of(call), std::tuple(code(), 0, 4));
  EXPECT_EQ(fetch(0, 4).second, "mine");
  worker->consume(0, 4);

  // Though the peer still holds the connection, no request leaves now.
  test::outcome<code, std::uint64_t> next;
  worker->start_work(StartWorkRequest(0, "f", {}, 0), next);
  EXPECT_EQ(std::get<0>(next.get()), errors::broken_pipe);
}

TEST_F(RemoteWorker, AHangUpEndsAWriteThatWaitsForRoom) {
  // More than the socket holds, and the peer, which still holds the connection, reads none of it.
  const std::string large = test::pattern(3'000'000);
  const auto call = start(large.size());
  const auto written = write(call, large);
  ASSERT_FALSE(written.ready());
  worker->hang_up();
  EXPECT_EQ(std::get<0>(written.get()), errors::broken_pipe);
}

TEST_F(RemoteWorker, HangsUpOnGarbage) {
  const auto call = start(0);
  peer.send("HTTP/1.1 200 OK");
  EXPECT_EQ(std::get<0>(result_of(call)), util::asio::error::serialization_error());
  EXPECT_THAT(worker->get_error_history(), testing::ElementsAre(testing::Key(method::get_result)));
  EXPECT_TRUE(peer.at_end());
}

TEST_F(RemoteWorker, EndsAlthoughItsBufferIsFull) {
  const auto call = start(0);
  peer.send_result(test::pattern(40'000));
  result_of(call);
  fetch(0, 16384);
  worker.reset();
  threads.join();
}

TEST_F(RemoteWorker, MixingUpCallsEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto call = start(1);
  EXPECT_DEATH(start(1), "without getting the old result");
  EXPECT_DEATH(write(call + 1, "x"), "current_request_token_ == token");
  abort(call);
  EXPECT_DEATH(write(call, "x"), "tried to write after abort!");
}

TEST(RemoteWorkerOutOfStep, ARequestAfterBytesThatNoReplyAccountsForFailsUnsent) {
  std::string stray;
  append_start_work_result(stray, StartWorkResult(5));
  stray += "stray";
  const code out_of_step = util::asio::error::unexpected_bytes();
  const struct {
    const char* name;
    bool behind_the_result;  ///< or else once it has been read
    history found_at_its_end;
  } cases[] = {
      {"right behind the result", true, {{method::get_result, out_of_step}}},
      {"while idle", false, {}},
  };
  for (const auto& [name, behind_the_result, found_at_its_end] : cases) {
    SCOPED_TRACE(name);
    // Run only when settled, so that what the worker has sent is surely there.
    boost::asio::io_context io;
    test::worker_peer peer;
    auto worker = peer.connect(io);
    test::outcome<code, std::uint64_t> started, next;
    worker->start_work(StartWorkRequest(0, "f", {}, 0), started);
    peer.expect<StartWorkRequest>();
    peer.send_result("mine" + (behind_the_result ? stray : ""), 4);
    test::outcome<code, std::uint64_t, std::uint64_t> result;
    worker->get_result(std::get<1>(started.get()), result);
    test::settle(io);
    EXPECT_EQ(result.get(), std::tuple(code(), 0, 4));
    test::outcome<code, util::asio::const_buffers> fetched;
    worker->async_fetch_impl(0, 4, fetched);
    EXPECT_EQ(copy_of(std::get<1>(fetched.get())), "mine");
    worker->consume(0, 4);
    EXPECT_EQ(worker->get_error_history(), found_at_its_end);

    if (!behind_the_result) {
      peer.send(stray);
      test::settle(io);
    }
    worker->start_work(StartWorkRequest(0, "f", {}, 0), next);
    EXPECT_EQ(next.get(), std::tuple(out_of_step, 0));
    history whole = found_at_its_end;
    whole.emplace_back(method::start_work, out_of_step);
    EXPECT_EQ(worker->get_error_history(), whole);
    EXPECT_TRUE(peer.at_end());  // closed, with nothing sent
    worker.reset();
    test::settle(io);
  }

  // No reply is due before the last of a call's body, or its abort marker, has left. A result asked
  // for before or after takes none of what came before then, and the rest of the call stays unsent.
  const struct {
    const char* name;
    bool first_chunk_left;  ///< or else the request still waits for it
    bool aborts;            ///< or else the rest is a chunk
  } moments[] = {
      {"before the request, then a chunk", false, false},
      {"before the request, then the abort marker", false, true},
      {"behind the first chunk, then the next", true, false},
      {"behind the first chunk, then the abort marker", true, true},
  };
  for (const auto& [name, first_chunk_left, aborts] : moments) {
    for (const bool result_first : {true, false}) {
      SCOPED_TRACE(std::string(name) + (result_first ? ", result asked for first" : ""));
      boost::asio::io_context io;
      test::worker_peer peer;
      auto worker = peer.connect(io);
      test::outcome<code, std::uint64_t> started;
      worker->start_work(StartWorkRequest(0, "f", {}, 4), started);
      EXPECT_EQ(started.get(), std::tuple(code(), 0));
      if (first_chunk_left) {
        test::outcome<code, std::size_t> first;
        worker->async_write_some_impl(0, {boost::asio::buffer("in", 2)}, first);
        test::settle(io);
        EXPECT_EQ(first.get(), std::tuple(code(), 2));
        EXPECT_EQ(peer.expect<StartWorkRequest>().content_length(), 4ul);
        EXPECT_EQ(peer.read(10), "\2\0\0\0\0\0\0\0in"s);
      }
      test::outcome<code, std::uint64_t, std::uint64_t> result;
      if (result_first) worker->get_result(0, result);
      peer.send(stray);
      test::settle(io);

      if (aborts) {
        test::outcome<code> aborted;
        worker->abort_work(0, aborted);
        EXPECT_EQ(aborted.get(), out_of_step);
      } else {
        test::outcome<code, std::size_t> written;
        worker->async_write_some_impl(0, {boost::asio::buffer("ok", 2)}, written);
        EXPECT_EQ(written.get(), std::tuple(out_of_step, 0));
      }
      if (!result_first) worker->get_result(0, result);
      test::settle(io);
      EXPECT_EQ(result.get(), std::tuple(out_of_step, 0, 0));
      const method refused = !first_chunk_left ? method::start_work
                             : aborts          ? method::abort_work
                                               : method::async_write_some;
      history expected{{refused, out_of_step}, {method::get_result, out_of_step}};
      if (result_first) std::swap(expected.front(), expected.back());
      EXPECT_EQ(worker->get_error_history(), expected);
      EXPECT_TRUE(peer.at_end());  // closed, with nothing more sent
      worker.reset();
      test::settle(io);
    }
  }
}

TEST(ConnectBackAcceptor, ListensInAPrivateFolderThatGoesWithIt) {
  namespace fs = std::filesystem;
  const util::filesystem::temporary_directory root;
  boost::asio::io_context io;
  ConnectBackAcceptor acceptor(io, root.path().text());
  code ec;
  const fs::path first = acceptor.get_endpoint(ec).path();
  EXPECT_EQ(fs::status(first.parent_path()).permissions(), fs::perms::owner_all);

  acceptor.reset_acceptor();
  EXPECT_ANY_THROW(test::worker_peer().connect(first));
  EXPECT_NO_THROW(test::worker_peer().connect(acceptor.get_endpoint(ec).path()));

  acceptor.shut_down();
  acceptor.reset_acceptor();
  acceptor.get_endpoint(ec);
  EXPECT_TRUE(ec);
  EXPECT_TRUE(fs::is_empty(root.path()));

  const auto deep = root.path() / fs::path(std::string(120, 'd'));
  fs::create_directory(deep);
  EXPECT_THROW(ConnectBackAcceptor(io, deep.text()), boost::system::system_error);
  EXPECT_TRUE(fs::is_empty(deep));
}

}  // namespace
}  // namespace torv::worker_protocol
