/*
 * Runs a real server on a loopback port and answers each request by the first segment of its path.
 * Each dispatcher chain puts a size limit in front of the routes, and both routes and scripted
 * responses count themselves in atomics of the test server while they live. Requests run on the
 * server's threads, so what they share with the test is atomic or guarded by the mutex. The
 * constructor starts the listener. The destructor stops it if the test has not, joins the threads
 * and then expects both counts to be back at zero.
 */
#include "tests/foundation/http/test_server.hpp"

#include <boost/asio/ssl/context.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "foundation/http/dispatcher/limit_request_size.hpp"
#include "foundation/http/error_response.hpp"
#include "foundation/util/asio/transfer_task.hpp"
#include "foundation/util/ssl/init_ssl_context.hpp"

namespace torv::http {
namespace {

/// A response that is counted, and can be made to misbehave.
class scripted_response final : public wrapped_response {
 public:
  scripted_response(test_server& server, const std::string& body)
      : wrapped_response(make_buffered_response(server.threads.io, body)),
        length(body.size()),
        live_(server.live_responses) {
    ++live_;
  }
  ~scripted_response() override { --live_; }

  boost::optional<std::size_t> content_length() override { return length; }
  const char* reason_phrase() override { return reason.c_str(); }

  // What is announced, which need not match the body: `/faulty/short` sends the five bytes of
  // "short" but announces 100.
  boost::optional<std::size_t> length;
  std::string reason = "OK";
  boost::system::error_code end = boost::asio::error::eof;

 private:
  void async_fetch_impl(std::size_t at_least, const util::asio::fetch_handler& handler) override {
    // Successful fetches pass unchanged; any error, the normal end included, is replaced by `end`.
    inner().async_fetch(at_least,
                        [&](const auto& ec, const auto& data) { handler(ec ? end : ec, data); });
  }

  std::atomic<int>& live_;
};

/// Gathers a body, hopping from thread to thread as it goes.
struct echo_call {
  explicit echo_call(request_context& request)
      : io(request.connection().io), body(request.take_body()) {}

  // With `async_write_some` this makes the call itself the target that `write_task` writes to.
  boost::asio::io_context& get_io_service() { return io; }

  void async_write_some(const util::asio::const_buffers& buffers, auto handler) {
    for (const auto& part : buffers) {
      text.append(static_cast<const char*>(part.data()), part.size());
    }
    // Completion is posted, not called from here, so a long body does not nest one write in
    // another, and the next step may run on any thread of `io`. The text has been copied by then,
    // and the whole size is reported, so no write is partial.
    boost::asio::post(io, [handler, size = buffer_size(buffers)] { handler({}, size); });
  }

  boost::asio::io_context& io;
  body_guard body;
  std::string text;
  // Filled in after construction, because the task needs a reference to the finished call.
  std::optional<util::asio::write_task<echo_call>> task;
};

socket_factory make_sockets(const boost::optional<util::ssl::SslContext>& tls) {
  if (!tls) return plain_sockets();
  const auto context =
      boost::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::sslv23);
  util::ssl::init_ssl_context(*context, *tls, {}, {});
  return tls_sockets(context);
}

}  // namespace

class test_server::routes final : public dispatcher::stage {
 public:
  explicit routes(test_server& server) : server_(server) { ++server_.live_connections; }
  ~routes() override { --server_.live_connections; }

  void operator()(request_context& request, const ResponseHandler& handler) override {
    ++server_.requests;
    ++requests_on_this_thread;
    const auto path = request.head().target.segments();
    const std::string_view route = path.front().text;
    // In a path of one segment the first is also the last, so `/name` has the argument "name".
    const std::string argument(path.back().text);
    if (route == "echo") return echo(request, handler);
    if (route == "hold") {
      // `take_held` empties the same queue from the test's thread.
      const std::lock_guard lock(server_.mutex_);
      return server_.held_.push_back(handler);
    }
    if (route == "throw") raise(request, argument);
    if (route == "large") return handler(server_.make_text(std::string(large_size, 'x')));
    if (route == "name") {
      return handler(server_.make_text(request.connection().peer_common_name.value_or("(none)")));
    }

    // Reached by `text`, `stream`, `faulty` and any unknown route. The argument alone picks the
    // fault, so `/text/short` misbehaves just as `/faulty/short` does.
    const auto answer = util::make_intrusive<scripted_response>(server_, argument);
    if (route == "stream" || argument == "fails") answer->length.reset();
    if (argument == "fails") answer->end = boost::asio::error::connection_reset;
    if (argument == "short") answer->length = 100;
    if (argument == "overlong") answer->reason.assign(4096, 'x');
    handler(answer);
  }

 private:
  void echo(request_context& request, const ResponseHandler& handler) {
    const auto call = std::make_shared<echo_call>(request);
    // The completion handler owns `call`, which keeps the task, the body and the text alive until
    // the transfer is over.
    call->task.emplace(*call, call->body.stream())
        .run([&server = server_, id = request.request_id(), call, handler](const auto&) {
          // Has to be read before the reset below. It alone decides between the text and the 400,
          // as the result of the transfer is ignored.
          const bool whole = call->body.at_end();
          if (!whole) handler(make_error_response(call->io, id, 400, "Broken", disposition::close));
          call->body.reset();
          if (whole) handler(server.make_text(call->text));
        });
  }

  static void raise(request_context& request, std::string_view what) {
    if (what == "exception") throw std::runtime_error("two\r\nlines");
    if (what == "number") throw 7;
    throw do_not_continue(request.connection().io, request.request_id(), 404, "Refused");
  }

  test_server& server_;
};

test_server::test_server(const boost::optional<util::ssl::SslContext>& tls) {
  const auto make_chain = [this](const connection_info&) {
    return std::make_unique<dispatcher::limit_request_size>(size_limit, linger_threshold,
                                                            std::make_unique<routes>(*this));
  };
  // Port 0 lets the system choose a free port, which is read back from the listener below.
  const boost::asio::ip::tcp::endpoint any_port(boost::asio::ip::address_v4::loopback(), 0);
  const auto listener = util::make_intrusive<server>(threads.context, any_port, "test", make_chain,
                                                     make_sockets(tls));
  port_ = listener->endpoint().port();
  running_.emplace(listener);
}

test_server::~test_server() {
  // A test may have stopped the server already. The counts are final only after the join, since
  // handlers on the threads may still release responses.
  if (running_) stop();
  threads.join();
  EXPECT_EQ(live_connections, 0);
  EXPECT_EQ(live_responses, 0);
}

void test_server::stop() {
  EXPECT_FALSE(running_->stop());
  // Tells the destructor that the stop is done. A second call would find nothing to stop, so call
  // this once at most.
  running_.reset();
}

ResponseHandler test_server::take_held() {
  ResponseHandler oldest;
  // The lock is taken anew for each look, so that a request can be queued between two of them. If
  // none comes in time, the expectation fails and an empty handler is returned.
  EXPECT_TRUE(test::eventually([&] {
    const std::lock_guard lock(mutex_);
    if (held_.empty()) return false;
    oldest = held_.front();
    held_.pop_front();
    return true;
  }));
  return oldest;
}

response_ptr test_server::make_text(const std::string& text) {
  return util::make_intrusive<scripted_response>(*this, text);
}

test_pki::test_pki() {
  const test::identity server = authority.issue("localhost");
  settings.cert = server.cert;
  settings.key = server.key;
}

}  // namespace torv::http
