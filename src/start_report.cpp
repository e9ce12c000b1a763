#include "src/start_report.hpp"

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "platform/config/product.hpp"
#include "src/common/error_code.hpp"
#include "src/endpoint_files.hpp"

namespace torv::master {
namespace {

constexpr std::chrono::seconds retry_step(1);
constexpr std::chrono::seconds retry_limit(240);

void print_line(const ServerEnvironment& environment, const std::string& line) {
  const std::lock_guard lock(*environment.out_mutex());
  *environment.out() << line + '\n' << std::flush;
}

void print_listeners(const config::ServerSettings& settings, const ServerEnvironment& environment) {
  for (const auto& [protocol, endpoint] : bound_listeners(settings, environment)) {
    const std::string name = protocol == config::HTTPProtocol::http ? "HTTP" : "HTTPS";
    print_line(environment, "Accepting " + name + " connections on " + endpoint.text());
  }
}

std::string explain_failure(const config::ServerSettings& settings,
                            const boost::system::error_code& ec) {
  if (ec != error_code::auto_deploy_update_failed()) return ec.message();
  return ec.message() + ": cannot list the folder '" + settings.auto_deploy_root().native() + "'";
}

/// A machine that is out of local ports gets some back within the limit.
void send_line(unsigned short port, const std::string& line, const logging::logger& logger) {
  boost::asio::io_context io;
  for (std::chrono::seconds waited{}; waited < retry_limit; waited += retry_step) {
    try {
      boost::asio::ip::tcp::socket socket(io);
      socket.connect({boost::asio::ip::address_v4::loopback(), port});
      boost::asio::write(socket, boost::asio::buffer(line));
      TORV_LOG(logger, progress) << "The start listener has been notified";
      return;
    } catch (const boost::system::system_error& error) {
      if (!is_address_in_use(error)) throw;
      TORV_LOG(logger, warning) << error.what();
      std::this_thread::sleep_for(retry_step);
    }
  }
  TORV_LOG(logger, failure) << "Abort notifying the start listener, too many retries";
}

}  // namespace

void report_start(const config::ServerSettings& settings, const ServerEnvironment& environment,
                  const boost::system::error_code& ec) {
  // A driver has standard output to itself.
  const bool quiet = settings.driver().has_value();
  if (!quiet && !settings.no_banner()) print_line(environment, '[' + config::product_name() + ']');
  if (ec) {
    report_startup_error(environment, explain_failure(settings, ec));
  } else {
    if (!quiet) print_listeners(settings, environment);
    TORV_LOG(*environment.logger(), milestone) << "Master started";
  }
  notify_start_listener(settings, environment, ec ? ec : error_code::success());
}

void report_startup_error(const ServerEnvironment& environment, const std::string& reason) {
  const std::lock_guard lock(*environment.err_mutex());
  *environment.err() << "Server startup error: \n" << reason << std::endl;
}

void notify_start_listener(const config::ServerSettings& settings,
                           const ServerEnvironment& environment,
                           const boost::system::error_code& ec) {
  if (!settings.start_listener()) return;
  const unsigned port = *settings.start_listener();
  const logging::logger& logger = *environment.logger();
  try {
    send_line(static_cast<unsigned short>(port),
              std::to_string(ec.value()) + ' ' + ec.message() + '\n', logger);
  } catch (const std::exception& error) {
    TORV_LOG(logger, failure) << "Exception when notifying the start listener " << port;
    TORV_LOG(logger, failure) << error.what();
  } catch (...) {
    TORV_LOG(logger, failure) << "Unknown Exception when notify the start listener " << port;
  }
}

bool is_address_in_use(const boost::system::system_error& error) {
  return error.code() == boost::asio::error::address_in_use;
}

}  // namespace torv::master
