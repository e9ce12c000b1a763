#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

#include "foundation/http/server.hpp"
#include "foundation/util/filesystem.hpp"
#include "foundation/util/ssl/ssl_context.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/running_service.hpp"

namespace torv::http {

/// A server on four threads and a manual clock, which takes bodies of up to `size_limit` bytes. The
/// first segment of a path says what it does:
///
///     /echo        answers with the body, or with 400 and a close when that breaks off
///     /text/T      answers T, without reading the body
///     /stream/T    the same without a length
///     /large       answers with `large_size` bytes
///     /name        answers with the client's common name
///     /hold        leaves the answer to the test
///     /throw/WHAT  throws an exception, a number or a refusal
///     /faulty/HOW  gives a response that is short, fails or has an overlong head
///
/// In the end it must stop cleanly, run out of work and have released every response.
class test_server {
 public:
  static constexpr std::size_t size_limit = 4 << 20;
  static constexpr std::size_t linger_threshold = 6 << 20;
  static constexpr std::size_t large_size = 8 << 20;

  explicit test_server(const boost::optional<util::ssl::SslContext>& tls);
  ~test_server();

  unsigned short port() const { return port_; }
  void stop();

  /// Waits for a held request, and returns the handler of the oldest.
  ResponseHandler take_held();
  response_ptr make_text(const std::string& text);

  test::io_threads threads;
  test::manual_clock& clock = test::manual_clock::install(threads.io);
  std::atomic<int> requests{0};
  static inline thread_local int requests_on_this_thread = 0;
  std::atomic<int> live_connections{0};
  std::atomic<int> live_responses{0};

 private:
  class routes;

  std::mutex mutex_;
  std::deque<ResponseHandler> held_;
  unsigned short port_ = 0;
  std::optional<test::running_service> running_;
};

/// An authority, and TLS settings with a server certificate from it.
struct test_pki {
  test_pki();

  util::filesystem::temporary_directory folder;
  test::certificate_authority authority{folder.path()};
  util::ssl::SslContext settings;
};

}  // namespace torv::http
