#pragma once

#include <string>

#include <boost/function.hpp>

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

}  // namespace torv::util::ssl
