#pragma once

#include <string>

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <openssl/types.h>

namespace boost::asio::ssl {
class verify_context;
}

namespace torv::util::ssl {

/// Has the last word on each certificate of a client's chain, after OpenSSL's own verdict.
using verify_callback = boost::function<bool(bool preverified, boost::asio::ssl::verify_context&)>;

/// Follows OpenSSL's verdict, but for the one failure that `is_crl_verified` excuses.
struct default_ssl_verify_callback {
  bool operator()(bool preverified, boost::asio::ssl::verify_context& context) const {
    return preverified || is_crl_verified(context);
  }

  /// Whether the failure is only that no revocation list covers an authority of the chain; it is
  /// then cleared. The client's own certificate must always be covered.
  static bool is_crl_verified(boost::asio::ssl::verify_context& context);

  /// Which certificate failed, and why.
  static std::string get_error_info(boost::asio::ssl::verify_context& context);
};

/// The common name of the peer's certificate, in UTF-8. None unless the certificate has been
/// verified, and none for a name with a NUL in it, which could pass for a shorter one.
boost::optional<std::string> get_peer_cert_common_name(const SSL* connection);

}  // namespace torv::util::ssl
