#include "foundation/util/ssl/init_ssl_context.hpp"

#include <cstring>
#include <stdexcept>

#include <boost/asio/ssl/context.hpp>
#include <boost/throw_exception.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "foundation/zu/scope_guard.hpp"

namespace torv::util::ssl {
namespace {

using zu::filesystem::upath;

/// Throws with the root cause from OpenSSL's error queue, which it empties.
void require(bool succeeded, const std::string& what, const std::string& value) {
  const unsigned long error = ERR_get_error();
  ERR_clear_error();
  if (succeeded) return;
  const char* const reason = ERR_SYSTEM_ERROR(error) ? std::strerror(ERR_GET_REASON(error))
                                                     : ERR_reason_error_string(error);
  BOOST_THROW_EXCEPTION(std::runtime_error("Cannot use the TLS " + what + " '" + value +
                                           "': " + (reason ? reason : "it is not usable")));
}

/// The first line of the file.
std::string read_passphrase(const upath& path) {
  zu::filesystem::basic_ifstream<char> file(path);
  std::string passphrase;
  require(static_cast<bool>(std::getline(file, passphrase)), "key password file", path.native());
  if (passphrase.ends_with('\r')) passphrase.pop_back();
  return passphrase;
}

int supply_passphrase(char* buffer, int capacity, int, void* passphrase) {
  return static_cast<int>(static_cast<std::string*>(passphrase)->copy(buffer, capacity));
}

void load_identity(SSL_CTX* context, const SslContext& settings) {
  const upath cert = settings.cert.value_or(upath());
  const upath key = settings.key.value_or(upath());

  // Also without a passphrase, or OpenSSL would ask for one on the terminal.
  std::string passphrase =
      settings.key_password_file ? read_passphrase(*settings.key_password_file) : "";
  SSL_CTX_set_default_passwd_cb(context, supply_passphrase);
  SSL_CTX_set_default_passwd_cb_userdata(context, &passphrase);
  const zu::util::scope_guard forget([&] {
    SSL_CTX_set_default_passwd_cb(context, nullptr);
    SSL_CTX_set_default_passwd_cb_userdata(context, nullptr);
    OPENSSL_cleanse(passphrase.data(), passphrase.size());
  });

  require(SSL_CTX_use_certificate_chain_file(context, cert.c_str()) == 1, "certificate",
          cert.native());
  require(SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
              SSL_CTX_check_private_key(context) == 1,
          "key", key.native());
}

void load_authorities(SSL_CTX* context, const upath& path) {
  require(SSL_CTX_load_verify_file(context, path.c_str()) == 1, "authorities", path.native());
  // Tells a client which of its certificates to present.
  SSL_CTX_set_client_CA_list(context, SSL_load_client_CA_file(path.c_str()));
}

void load_revocation_lists(SSL_CTX* context, const upath& path) {
  X509_STORE* const store = SSL_CTX_get_cert_store(context);
  X509_LOOKUP* const lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  require(lookup && X509_load_crl_file(lookup, path.c_str(), X509_FILETYPE_PEM) > 0,
          "revocation list", path.native());
  X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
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

  load_identity(native, settings);
  if (settings.ca) load_authorities(native, *settings.ca);
  if (settings.crl) load_revocation_lists(native, *settings.crl);
  context.set_verify_mode(verify_mode(settings.verify_peer));
  context.set_verify_callback(verify ? verify : verify_callback(default_ssl_verify_callback()));
  if (warn) warn_of_oddities(native, settings, warn);
}

}  // namespace torv::util::ssl
