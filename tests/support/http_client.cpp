#include "tests/support/http_client.hpp"

#include <array>
#include <csignal>
#include <limits>
#include <sstream>

#include <poll.h>
#include <sys/ioctl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "tests/support/wait.hpp"

namespace torv::test {
namespace {

using boost::asio::ip::tcp;
namespace http = boost::beast::http;

std::string to_text(const auto& printable) {
  std::ostringstream text;
  text << printable;
  return text.str();
}

/// `framing` sets the fields that announce the body.
std::string make_head(http::verb method, std::string_view target, std::string_view fields,
                      auto framing) {
  http::request<http::string_body> request(method, std::string(target), 11);
  request.set(http::field::host, "localhost");
  framing(request);
  std::string head = to_text(request.base());
  return head.insert(head.size() - 2, fields);
}

}  // namespace

std::string http_reply::summary() const {
  return std::to_string(status) + " " + reason.substr(0, reason.rfind(" (request id="));
}

std::string get_request(std::string_view target, std::string_view fields) {
  return make_head(http::verb::get, target, fields, [](auto&) {});
}

std::string post_request(std::string_view target, std::string_view body, std::string_view fields) {
  const auto by_length = [&](auto& request) { request.content_length(body.size()); };
  return make_head(http::verb::post, target, fields, by_length).append(body);
}

std::string chunked_request(std::string_view target, std::string_view body,
                            std::size_t chunk_size) {
  std::string text =
      make_head(http::verb::post, target, "", [](auto& request) { request.chunked(true); });
  for (std::size_t at = 0; at < body.size(); at += chunk_size) {
    const auto data = boost::asio::buffer(body.substr(at, chunk_size));
    text += to_text(boost::beast::make_printable(http::make_chunk(data)));
  }
  return text + to_text(boost::beast::make_printable(http::make_chunk_last()));
}

/// A non-blocking socket, with or without OpenSSL on top, and the bytes that it has received.
class http_client::transport {
 public:
  transport(const tcp::endpoint& server, const std::optional<tls_options>& options) {
    std::signal(SIGPIPE, SIG_IGN);  // OpenSSL writes with write(2)
    socket.connect(server);
    socket.set_option(tcp::no_delay(true));
    socket.non_blocking(true);
    if (options) shake_hands(*options);
  }

  bool write(std::string_view bytes, bool read_ahead) {
    while (!bytes.empty()) {
      const progress step = write_some(bytes);
      if (step == progress::ended) return false;
      if (step == progress::done) continue;
      const bool reading = read_ahead && !ended_;
      if (!reading || read_some() == progress::blocked) wait(POLLOUT | (reading ? POLLIN : 0));
    }
    return true;
  }

  /// False at the end of the connection.
  bool read() {
    progress step;
    while ((step = read_some()) == progress::blocked) wait(POLLIN);
    return step == progress::done;
  }

  tcp::socket socket{idle_io()};
  std::shared_ptr<SSL> tls;
  std::string received;
  std::size_t parsed = 0;  // of `received`
  bool ended_cleanly = false;

 private:
  enum class progress { done, blocked, ended };

  void shake_hands(const tls_options& options) {
    const std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    tls.reset(SSL_new(context.get()), SSL_free);
    SSL_set_security_level(tls.get(), 0);  // what is too weak is for the server to say
    SSL_set_max_proto_version(tls.get(), options.max_version);
    SSL_set_mode(tls.get(), SSL_MODE_ENABLE_PARTIAL_WRITE);
    if (options.client) {
      SSL_use_certificate_file(tls.get(), options.client->cert.c_str(), SSL_FILETYPE_PEM);
      SSL_use_PrivateKey_file(tls.get(), options.client->key.c_str(), SSL_FILETYPE_PEM);
    }
    if (options.resume) SSL_set_session(tls.get(), options.resume.get());
    SSL_set_fd(tls.get(), socket.native_handle());
    while (of_tls(SSL_connect(tls.get())) == progress::blocked) wait(POLLIN);
  }

  progress write_some(std::string_view& bytes) {
    std::size_t count = 0;
    boost::system::error_code ec;
    if (!tls) count = socket.write_some(boost::asio::buffer(bytes), ec);
    const progress step =
        tls ? of_tls(SSL_write_ex(tls.get(), bytes.data(), bytes.size(), &count)) : of_plain(ec);
    bytes.remove_prefix(count);
    return step;
  }

  progress read_some() {
    if (ended_) return progress::ended;
    std::array<char, 65536> block;
    std::size_t count = 0;
    boost::system::error_code ec;
    if (!tls) count = socket.read_some(boost::asio::buffer(block), ec);
    const progress step =
        tls ? of_tls(SSL_read_ex(tls.get(), block.data(), block.size(), &count)) : of_plain(ec);
    received.append(block.data(), count);
    ended_ = step == progress::ended;
    return step;
  }

  progress of_plain(const boost::system::error_code& ec) {
    ended_cleanly = ec == boost::asio::error::eof;
    if (!ec) return progress::done;
    return ec == boost::asio::error::would_block ? progress::blocked : progress::ended;
  }

  progress of_tls(int result) {
    const int error = SSL_get_error(tls.get(), result);
    ERR_clear_error();
    ended_cleanly = error == SSL_ERROR_ZERO_RETURN;
    if (error == SSL_ERROR_NONE) return progress::done;
    const bool blocked = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    return blocked ? progress::blocked : progress::ended;
  }

  void wait(int events) {
    pollfd wanted{socket.native_handle(), static_cast<short>(events), 0};
    if (::poll(&wanted, 1, std::chrono::milliseconds(patience).count()) == 0) {
      throw std::runtime_error("the server neither answers nor closes");
    }
  }

  /// Never run: a socket just needs one.
  static boost::asio::io_context& idle_io() {
    static boost::asio::io_context io;
    return io;
  }

  bool ended_ = false;
};

http_client::http_client(unsigned short port, const std::optional<tls_options>& tls,
                         const std::string& address)
    : transport_(std::make_unique<transport>(
          tcp::endpoint(boost::asio::ip::make_address(address), port), tls)) {}

http_client::http_client(http_client&&) noexcept = default;
http_client& http_client::operator=(http_client&&) noexcept = default;
http_client::~http_client() = default;

bool http_client::send(std::string_view bytes) { return transport_->write(bytes, false); }
bool http_client::pipeline(std::string_view bytes) { return transport_->write(bytes, true); }

http_reply http_client::receive() {
  http::response_parser<http::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  while (!parser.is_done()) {
    boost::system::error_code ec = http::error::need_more;
    const auto unparsed = boost::asio::buffer(transport_->received) + transport_->parsed;
    if (unparsed.size() != 0) transport_->parsed += parser.put(unparsed, ec);
    if (!ec) continue;
    if (ec != http::error::need_more) throw boost::system::system_error(ec, "malformed response");

    transport_->received.erase(0, std::exchange(transport_->parsed, 0));
    if (transport_->read()) continue;
    if (!parser.is_header_done() || !parser.need_eof() || !ended_cleanly()) return {};
    break;
  }
  auto& response = parser.get();
  return {response.result_int(), std::string(response.reason()), std::move(response.body()),
          response.keep_alive()};
}

http_reply http_client::call(std::string_view request) {
  pipeline(request);
  return receive();
}

std::size_t http_client::bytes_waiting() const {
  int count = 0;
  ::ioctl(transport_->socket.native_handle(), FIONREAD, &count);
  return count;
}

std::string http_client::read_to_end() {
  while (transport_->read()) continue;
  return std::exchange(transport_->received, {}).substr(std::exchange(transport_->parsed, 0));
}

bool http_client::ended_cleanly() const { return transport_->ended_cleanly; }

void http_client::finish_sending() {
  if (transport_->tls) SSL_shutdown(transport_->tls.get());
  ::shutdown(transport_->socket.native_handle(), SHUT_WR);
}

void http_client::reset() {
  transport_->socket.set_option(tcp::socket::linger(true, 0));
  transport_->socket.close();
}

tls_session http_client::session() const {
  return {SSL_SESSION_dup(SSL_get_session(transport_->tls.get())), SSL_SESSION_free};
}

bool http_client::session_was_resumed() const {
  return SSL_session_reused(transport_->tls.get()) == 1;
}

}  // namespace torv::test
