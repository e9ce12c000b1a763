#pragma once

#include <iosfwd>
#include <string>
#include <utility>

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/logging/logger.hpp"
#include "foundation/util/ssl/certificates.hpp"
#include "foundation/util/ssl/ssl_context.hpp"

namespace torv::master::front_end {

/// Whether the client of that common name may call a component. Any thread calls it; an empty
/// function allows everything.
using authorization_function =
    boost::function<bool(const boost::optional<std::string>& peer, const zu::ustring& component)>;

/// The `authorization_function` of the TLS settings. An empty table allows everything, a listed
/// client may call what its entry says, and one flag decides for all others.
class HTTPSZpkAuthorizer {
 public:
  explicit HTTPSZpkAuthorizer(const util::ssl::SslContext& settings)
      : allowed_clients_(settings.allowed_clients()),
        allow_all_clients_(settings.allow_all_clients()) {}

  bool operator()(const boost::optional<std::string>& peer, const zu::ustring& component) const;

  /// A line break, and then one line for each client.
  friend std::ostream& operator<<(std::ostream& out, const HTTPSZpkAuthorizer& authorizer);

 private:
  util::ssl::client_table allowed_clients_;
  bool allow_all_clients_;
};

/// Decides as `default_ssl_verify_callback` does, and logs why a certificate is refused.
class logged_ssl_verify_callback {
 public:
  explicit logged_ssl_verify_callback(boost::shared_ptr<logging::logger> logger)
      : logger_(std::move(logger)) {}

  bool operator()(bool preverified, boost::asio::ssl::verify_context& context) const;

 private:
  boost::shared_ptr<logging::logger> logger_;
};

}  // namespace torv::master::front_end
