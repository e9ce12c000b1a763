#pragma once

#include <string>

#include <boost/function.hpp>
#include <boost/optional.hpp>

#include "foundation/util/ssl/certificates.hpp"
#include "foundation/util/ssl/ssl_context.hpp"

namespace boost::asio::ssl {
class context;
}

namespace torv::util::ssl {

using warning_handler = boost::function<void(const std::string&)>;

/// Sets `context` up for a server that speaks TLS 1.2 or later. `warn` hears of settings that work
/// but can hardly be meant; an empty `verify` stands for `default_ssl_verify_callback`.
///
/// Throws `std::runtime_error`, which names the file or the value that is of no use.
void init_ssl_context(boost::asio::ssl::context& context, const SslContext& settings,
                      const warning_handler& warn, const verify_callback& verify);

// What would keep `init_ssl_context` from using one file of the settings, found by loading it into
// a context of its own, so that a server can refuse its settings before it has changed anything.
// Each names the file and says what is wrong with it; none when the file serves or is not set.

boost::optional<std::string> certificate_problem(const SslContext& settings);
/// Also a passphrase file that can't be read or does not open the key, and a key that does not
/// belong to a certificate that serves.
boost::optional<std::string> private_key_problem(const SslContext& settings);
boost::optional<std::string> authorities_problem(const SslContext& settings);
boost::optional<std::string> revocation_list_problem(const SslContext& settings);

}  // namespace torv::util::ssl
