/*
 * Judges the errors OpenSSL meets in a certificate chain, puts them into words, and reads the
 * peer's common name, for which the verification must have ended without an error.
 */
#include "foundation/util/ssl/certificates.hpp"

#include <array>

#include <boost/asio/ssl/verify_context.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace torv::util::ssl {
namespace {

/// Of several common names the last is the most specific.
const ASN1_STRING* find_common_name(const X509_NAME* subject) {
  for (int i = X509_NAME_entry_count(subject) - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) == NID_commonName) {
      return X509_NAME_ENTRY_get_data(entry);
    }
  }
  return nullptr;
}

}  // namespace

bool default_ssl_verify_callback::is_crl_verified(boost::asio::ssl::verify_context& context) {
  X509_STORE_CTX* const store = context.native_handle();
  if (X509_STORE_CTX_get_error(store) != X509_V_ERR_UNABLE_TO_GET_CRL) return false;
  // Depth 0 is the peer's own certificate; from depth 1 up it is an issuer's.
  if (X509_STORE_CTX_get_error_depth(store) == 0) return false;
  // Returning true lets the verification go on but leaves the error stored, and
  // `get_peer_cert_common_name` would then see a result other than X509_V_OK.
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return true;
}

std::string default_ssl_verify_callback::get_error_info(boost::asio::ssl::verify_context& context) {
  const X509_STORE_CTX* const store = context.native_handle();
  std::array<char, 256> subject{};
  if (const X509* certificate = X509_STORE_CTX_get_current_cert(store)) {
    X509_NAME_oneline(X509_get_subject_name(certificate), subject.data(), subject.size());
  }
  return "Certificate '" + std::string(subject.data()) + "' at depth " +
         std::to_string(X509_STORE_CTX_get_error_depth(store)) +
         " failed verification: " + X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
}

boost::optional<std::string> get_peer_cert_common_name(const SSL* connection) {
  const X509* const certificate = SSL_get0_peer_certificate(connection);
  // The result is also X509_V_OK when the peer sent no certificate, so it proves nothing without
  // the first test.
  if (!certificate || SSL_get_verify_result(connection) != X509_V_OK) return boost::none;
  const ASN1_STRING* const encoded = find_common_name(X509_get_subject_name(certificate));
  if (!encoded) return boost::none;

  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, encoded);
  if (length < 0) return boost::none;
  // Built from the length, not up to the first NUL, so that the search below can find one: the
  // three bytes 'a', NUL, 'b' give none, not "a".
  const std::string name(utf8, utf8 + length);
  OPENSSL_free(utf8);
  return boost::make_optional(name.find('\0') == std::string::npos, name);
}

}  // namespace torv::util::ssl
