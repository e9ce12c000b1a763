#include "foundation/util/ssl/init_ssl_context.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <boost/asio/ssl/context.hpp>
#include <boost/throw_exception.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace torv::util::ssl {
namespace {

using zu::filesystem::upath;

[[noreturn]] void fail(const std::string& reason) {
  BOOST_THROW_EXCEPTION(std::runtime_error(reason));
}

std::string quoted(const upath& path) { return "'" + path.native() + "'"; }

/// For a file that can't be read: a relative path was looked up in the current directory, which is
/// the instance's folder when the server runs one.
std::string located(const upath& path) {
  const std::filesystem::path& given = path;
  if (given.is_absolute()) return quoted(path);
  return quoted(path) + " (looked up in " + quoted(std::filesystem::current_path()) + ")";
}

/// The earliest error in OpenSSL's queue, which it empties: the root cause.
unsigned long take_error() {
  const unsigned long error = ERR_get_error();
  ERR_clear_error();
  return error;
}

void require(bool succeeded, const std::string& what, const std::string& value) {
  const unsigned long error = take_error();
  if (succeeded) return;
  const char* const reason = ERR_reason_error_string(error);
  fail("Cannot use the TLS " + what + " '" + value +
       "': " + (reason ? reason : "it is not usable"));
}

/// Tells a file that can't be read from one that holds no `content`.
void require_file(bool loaded, const std::string& kind, const upath& path,
                  const std::string& content) {
  const unsigned long error = take_error();
  if (loaded) return;
  if (ERR_SYSTEM_ERROR(error)) {
    fail("cannot read the " + kind + " file " + located(path) + ": " +
         std::strerror(ERR_GET_REASON(error)));
  }
  fail(quoted(path) + " holds no " + content);
}

/// The first line of the file.
std::string read_passphrase(const upath& path) {
  zu::filesystem::basic_ifstream<char> file(path);
  if (!file) {
    const int error = errno;
    fail("cannot read the passphrase file " + located(path) + ": " + std::strerror(error));
  }
  std::string passphrase;
  if (!std::getline(file, passphrase)) fail(quoted(path) + " holds no passphrase");
  if (passphrase.ends_with('\r')) passphrase.pop_back();
  return passphrase;
}

/// Answers OpenSSL's questions for a passphrase while it lives, with the one in `file` or else an
/// empty one, so that OpenSSL never asks on the terminal. It forgets the passphrase at the end.
class passphrase_answer {
 public:
  passphrase_answer(SSL_CTX* context, const boost::optional<upath>& file)
      : context_(context), passphrase_(file ? read_passphrase(*file) : "") {
    SSL_CTX_set_default_passwd_cb(context_, supply);
    SSL_CTX_set_default_passwd_cb_userdata(context_, this);
  }
  passphrase_answer(const passphrase_answer&) = delete;
  passphrase_answer& operator=(const passphrase_answer&) = delete;

  ~passphrase_answer() {
    SSL_CTX_set_default_passwd_cb(context_, nullptr);
    SSL_CTX_set_default_passwd_cb_userdata(context_, nullptr);
    OPENSSL_cleanse(passphrase_.data(), passphrase_.size());
  }

  /// Whether OpenSSL asked: what it read was encrypted.
  bool asked() const { return asked_; }

 private:
  static int supply(char* buffer, int capacity, int, void* self) {
    auto& answer = *static_cast<passphrase_answer*>(self);
    answer.asked_ = true;
    return static_cast<int>(answer.passphrase_.copy(buffer, static_cast<std::size_t>(capacity)));
  }

  SSL_CTX* const context_;
  std::string passphrase_;
  bool asked_ = false;
};

/// Comes before the certificate: with one in place, OpenSSL refuses the key of another pair just as
/// it refuses a file that holds no key.
void use_private_key(SSL_CTX* context, const SslContext& settings) {
  const upath key = settings.key.value_or(upath());
  const auto& passphrase_file = settings.key_password_file;
  const passphrase_answer answer(context, passphrase_file);
  const bool loaded = SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) == 1;
  if (!loaded && answer.asked()) {
    take_error();
    fail(passphrase_file ? "the passphrase in " + quoted(*passphrase_file) +
                               " does not open the key " + quoted(key)
                         : "the key " + quoted(key) + " is encrypted, and no passphrase is given");
  }
  require_file(loaded, "key", key, "private key");
}

/// Checks the certificate against the key, when the context has one.
void use_certificate(SSL_CTX* context, const SslContext& settings) {
  const upath cert = settings.cert.value_or(upath());
  const bool has_key = SSL_CTX_get0_privatekey(context) != nullptr;
  const passphrase_answer none(context, boost::none);
  require_file(SSL_CTX_use_certificate_chain_file(context, cert.c_str()) == 1, "certificate", cert,
               "certificate");
  if (has_key && SSL_CTX_check_private_key(context) != 1) {
    take_error();
    fail("the key " + quoted(settings.key.value_or(upath())) +
         " does not belong to the certificate " + quoted(cert));
  }
}

void use_authorities(SSL_CTX* context, const SslContext& settings) {
  const upath& path = *settings.ca;
  require_file(SSL_CTX_load_verify_file(context, path.c_str()) == 1, "authorities", path,
               "certificate");
  // Tells a client which of its certificates to present.
  SSL_CTX_set_client_CA_list(context, SSL_load_client_CA_file(path.c_str()));
}

void use_revocation_lists(SSL_CTX* context, const SslContext& settings) {
  const upath& path = *settings.crl;
  X509_STORE* const store = SSL_CTX_get_cert_store(context);
  X509_LOOKUP* const lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  require_file(lookup && X509_load_crl_file(lookup, path.c_str(), X509_FILETYPE_PEM) > 0,
               "revocation list", path, "revocation list");
  X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
}

using file_loader = void (*)(SSL_CTX*, const SslContext&);

/// Loads into a context of its own, which is then thrown away.
boost::optional<std::string> problem_of(const SslContext& settings,
                                        std::initializer_list<file_loader> loaders) {
  boost::asio::ssl::context scratch(boost::asio::ssl::context::tls_server);
  try {
    for (const file_loader load : loaders) load(scratch.native_handle(), settings);
    return boost::none;
  } catch (const std::runtime_error& error) {
    return std::string(error.what());
  }
}

int verify_mode(peer_verification verification) {
  if (verification == peer_verification::none) return SSL_VERIFY_NONE;
  if (verification == peer_verification::optional) return SSL_VERIFY_PEER;
  return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
}

void warn_of_oddities(SSL_CTX* context, const SslContext& settings, const warning_handler& warn) {
  const X509* const certificate = SSL_CTX_get0_certificate(context);
  if (X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0 ||
      X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0) {
    warn("The TLS certificate '" + settings.cert->native() + "' has expired or is not valid yet");
  }
  if (settings.verify_peer == peer_verification::none && (settings.ca || settings.crl)) {
    warn("TLS authorities and revocation lists have no effect while peers are not verified");
  }
}

}  // namespace

void init_ssl_context(boost::asio::ssl::context& context, const SslContext& settings,
                      const warning_handler& warn, const verify_callback& verify) {
  SSL_CTX* const native = context.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Without an id, resuming a session that has a client certificate fails the handshake.
  static constexpr unsigned char session_context[] = "torv";
  SSL_CTX_set_session_id_context(native, session_context, sizeof session_context);
  if (settings.ciphers) {
    require(SSL_CTX_set_cipher_list(native, settings.ciphers->c_str()) == 1, "cipher list",
            *settings.ciphers);
  }

  use_private_key(native, settings);
  use_certificate(native, settings);
  if (settings.ca) use_authorities(native, settings);
  if (settings.crl) use_revocation_lists(native, settings);
  context.set_verify_mode(verify_mode(settings.verify_peer));
  context.set_verify_callback(verify ? verify : verify_callback(default_ssl_verify_callback()));
  if (warn) warn_of_oddities(native, settings, warn);
}

boost::optional<std::string> certificate_problem(const SslContext& settings) {
  if (!settings.cert) return boost::none;
  return problem_of(settings, {use_certificate});
}

boost::optional<std::string> private_key_problem(const SslContext& settings) {
  if (!settings.key) return boost::none;
  // A certificate that is of no use has a problem of its own; the key is then read alone.
  const bool pairs = settings.cert && !certificate_problem(settings);
  return pairs ? problem_of(settings, {use_private_key, use_certificate})
               : problem_of(settings, {use_private_key});
}

boost::optional<std::string> authorities_problem(const SslContext& settings) {
  if (!settings.ca) return boost::none;
  return problem_of(settings, {use_authorities});
}

boost::optional<std::string> revocation_list_problem(const SslContext& settings) {
  if (!settings.crl) return boost::none;
  return problem_of(settings, {use_revocation_lists});
}

}  // namespace torv::util::ssl
