#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/certificates.hpp"

struct ssl_session_st;

namespace torv::test {

using tls_session = std::shared_ptr<ssl_session_st>;

struct tls_options {
  /// The certificate that the client presents. It never checks the server's.
  std::optional<identity> client;
  /// As OpenSSL numbers them; 0 for the newest.
  int max_version = 0;
  tls_session resume;
};

struct http_reply {
  /// 0 when the connection ended before a whole response had come.
  unsigned status = 0;
  std::string reason;
  std::string body;
  bool keep_alive = false;

  /// Status and reason without the request id, as in "404 URL not found".
  std::string summary() const;
};

// Requests, as Boost.Beast writes them. `fields` are further header lines, each with its CR LF.
std::string get_request(std::string_view target, std::string_view fields = "");
std::string post_request(std::string_view target, std::string_view body,
                         std::string_view fields = "");
std::string chunked_request(std::string_view target, std::string_view body,
                            std::size_t chunk_size = 1000);

/// One blocking connection, plain or TLS, for one thread at a time. It sends any bytes, and
/// Boost.Beast judges what comes back. A malformed response throws, and so does a wait that uses up
/// `patience`.
class http_client {
 public:
  /// Throws when nobody listens. After a failed handshake nothing is sent or received.
  explicit http_client(unsigned short port, const std::optional<tls_options>& tls = std::nullopt,
                       const std::string& address = "127.0.0.1");
  http_client(http_client&&) noexcept;
  http_client& operator=(http_client&&) noexcept;
  ~http_client();

  /// Reads nothing meanwhile. False when the connection has failed.
  bool send(std::string_view bytes);
  /// The same, but keeps what comes in for `receive`, so that no amount of requests can block.
  bool pipeline(std::string_view bytes);

  /// The next response, which may be an interim one.
  http_reply receive();
  http_reply call(std::string_view request);
  /// How many bytes have come in that nothing has read yet.
  std::size_t bytes_waiting() const;
  /// Whatever else the server sends before it ends the connection.
  std::string read_to_end();
  /// Whether that end was an orderly one, and no reset.
  bool ended_cleanly() const;

  /// Ends our direction only.
  void finish_sending();
  /// Closes with a reset.
  void reset();

  tls_session session() const;
  bool session_was_resumed() const;

 private:
  class transport;
  std::unique_ptr<transport> transport_;
};

}  // namespace torv::test
