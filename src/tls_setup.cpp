#include "src/tls_setup.hpp"

#include <boost/asio/ssl/context.hpp>
#include <boost/make_shared.hpp>

#include "foundation/util/ssl/init_ssl_context.hpp"
#include "src/front_end/http/authorization.hpp"

namespace torv::master {

void set_up_tls(const config::ServerSettings& settings, ServerEnvironment& environment) {
  if (!settings.https()) return;
  const auto log_tls_warning = [&environment](const std::string& text) {
    TORV_LOG(*environment.logger(), warning) << text;
  };
  util::ssl::verify_callback verify = util::ssl::default_ssl_verify_callback();
  if (settings.log_severity() == 0) {
    verify = front_end::logged_ssl_verify_callback(environment.logger());
  }

  using boost::asio::ssl::context;
  environment.ssl_context(boost::make_shared<context>(context::sslv23));
  util::ssl::init_ssl_context(*environment.ssl_context(), settings.https()->ssl_context(),
                              log_tls_warning, verify);
}

}  // namespace torv::master
