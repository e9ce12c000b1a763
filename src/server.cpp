/*
 * Builds the server's components, links them into one graph and runs it until it stops. The
 * constructor makes the parts and hands them the ones they depend on; run() has link_services()
 * and link_front_end() join them, starts the root and blocks on an event. The handler of the start
 * sets that event after a failure, or else leaves it for the stop to set. Threads start along with
 * the parts they serve, except the component manager's, which run() starts first.
 */
#include "src/server.hpp"

#include <cstdlib>
#include <functional>

#include <unistd.h>

#include <boost/make_shared.hpp>

#include "foundation/i18n/i18n.hpp"
#include "foundation/service/links.hpp"
#include "foundation/service/simple_startables.hpp"
#include "foundation/service/wrappers.hpp"
#include "foundation/util/thread/event.hpp"
#include "src/common/profile_directives.hpp"
#include "src/component_manager/auto_deploy_manager.hpp"
#include "src/component_manager/check_zpk_deployer.hpp"
#include "src/front_end/console/console_front_end.hpp"
#include "src/front_end/control/control_front_end.hpp"
#include "src/front_end/http/http_service.hpp"
#include "src/request_broker/basic_request_broker.hpp"
#include "src/start_report.hpp"
#include "src/worker_manager/scheduler_factory.hpp"

namespace torv::master {
namespace {

using component_manager::FileSystemComponentManager;
using service::startable_ptr;

const boost::posix_time::seconds auto_deploy_interval(5);

vtx_install::VTXInstallationMap find_installations(const config::ServerSettings& settings,
                                                   const logging::logger& logger) {
  auto installations = vtx_install::construct_vtx_installation_map(settings.vtx_root());
  for (const auto& [id, installation] : installations) {
    TORV_LOG(logger, progress) << "Found VORTAN Runtime installation: " << installation
                               << " (resource category " << id << ')';
  }
  return installations;
}

/// The in-process workers need no files and no runtime to answer for it.
boost::shared_ptr<component_manager::Binding> bind_test_component(
    component_manager::ComponentBinder& binder) {
  return binder.bind(u"deal", [](const zu::filesystem::upath&) {
    return component_manager::ComponentMetaData(vtx_install::VTXInstallationIdentifier());
  });
}

front_end::authorization_function make_authorizer(const config::ServerSettings& settings) {
  // Without HTTPS there is no TLS context to authorize with, so the function is empty.
  if (!settings.https()) return {};
  return front_end::HTTPSZpkAuthorizer(settings.https()->ssl_context());
}

/// Blocks until the command has ended, and returns the shell's wait status.
boost::system::error_code run_driver_command(const zu::ustring& command) {
  // Asio's sockets are not close-on-exec: what the command leaves running would hold our ports.
  ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  // The wait status is not the plain exit code: on Linux a command that exits with 3 yields 3 *
  // 256 = 768. A status of 0 makes an error code that reads as success.
  const int status = std::system(i18n::ustring_to_native_filesystem(command).c_str());
  return {status, boost::system::system_category()};
}

/// What stops a server that has no control channel: the driver, or else the console.
startable_ptr make_front_end(const config::ServerSettings& settings,
                             const ServerEnvironment& environment,
                             service::io_service_context& context,
                             const boost::intrusive_ptr<request_broker::RequestBroker>& broker) {
  if (settings.driver()) {
    return new service::thread_startable(
        [command = *settings.driver()](const auto&) { return run_driver_command(command); },
        environment.thread_scope_context());
  }
  return new front_end::ConsoleFrontEnd(context, broker, environment.in_mutex(),
                                        environment.out_mutex(), environment.in(),
                                        environment.out());
}

/// A thread starts when its I/O service has work, or it would end at once.
startable_ptr run_by(auto& threads, const startable_ptr& component) {
  // The threads are captured by reference, so they must outlive the returned component. The
  // callers pass members of `threads_`.
  return service::call_while_starting(component, [&threads] { threads.start(); });
}

}  // namespace

// The initializers run in the order of the declarations in the class, and several read members
// made before them: the deployers need the installations and the components, the broker needs the
// scheduler, and the HTTP service needs the broker. Moving a declaration can therefore hand an
// unbuilt member to another one. One request thread is used unless the settings give a number.
Server::Server(const config::ServerSettings& settings, ServerEnvironment& environment)
    : settings_(settings),
      environment_(environment),
      threads_(settings.num_threads().value_or(1), environment),
      installations_(find_installations(settings, *environment.logger())),
      components_(boost::make_shared<FileSystemComponentManager>(threads_.component_manager_io,
                                                                 settings.extract_root())),
      test_binding_(installations_.empty() ? bind_test_component(*components_) : nullptr),
      check_deployer_(check_zpk_deploy::make_check_zpk_deployer(
          installations_, components_, make_archive_deploy_function(installations_),
          *environment.logger())),
      auto_deploy_(auto_deploy::make_auto_deploy_manager(
          threads_.auto_deploy_context, auto_deploy_interval, settings.auto_deploy_root(),
          components_, make_archive_deploy_function(installations_))),
      scheduler_(worker_manager::make_scheduler_service(settings, environment, installations_,
                                                        threads_.request_context)),
      broker_(new request_broker::BasicRequestBroker(threads_.request_io, components_,
                                                     scheduler_->get_scheduler(),
                                                     settings.request_size_limit())),
      http_(make_http_service(settings.http(), settings.https(), environment,
                              installations_.vtx_list(), threads_.request_context, broker_,
                              make_authorizer(settings))),
      endpoint_files_(new EndpointFiles(settings, environment)) {
  apply_profile_directives(*environment.profile_state(), settings.profile());
}

boost::system::error_code Server::run(const service::on_stopped_type& on_stopped) {
  // `on_stopped` is attached to the services and not to the front end around them, so it hears of
  // their stop whichever front end is linked.
  const startable_ptr root =
      link_front_end(service::call_when_stopped(link_services(), on_stopped));
  // Written before the start, so the structure can be seen even when the start fails.
  if (settings_.show_server_structure()) {
    root->write(*environment_.out() << "Server structure:\n") << std::endl;
  }

  // Copies of the event share one state: the handler sets its own copy, and the wait at the end of
  // this function sees it.
  const util::thread::event<boost::system::error_code> end;
  const auto master_started = [end, &settings = settings_, &environment = environment_](
                                  const auto& ec, const auto& when_stopped, const auto&) {
    // The report comes before the event is set, since run() may return as soon as it is.
    report_start(settings, environment, ec);
    if (ec) return end(ec);
    // After a successful start the event is left to the stop, so the wait lasts as long as the
    // server runs.
    when_stopped(end, service::permanent_connection);
  };
  try {
    // This thread is not part of the graph, so the root would not start it. It comes first because
    // the deployers in the graph work on the component manager, whose I/O service it runs.
    threads_.component_manager.start();
    root->start(master_started);
  } catch (...) {
    // An exception skips the orderly stop, so the I/O services are told to drop their work before
    // it goes on to the caller. Otherwise their threads could keep running with nobody left to
    // stop them.
    threads_.abandon();
    throw;
  }
  return end.wait();
}

/// Components are deployed before the first call can arrive, and stay until the last has ended.
startable_ptr Server::link_services() {
  const auto deployment =
      service::serial_link(check_deployer_, run_by(threads_.auto_deploy, auto_deploy_));
  // The scheduler and the HTTP service are linked side by side, as both use the request threads
  // and neither has to wait for the other.
  const auto calls = run_by(threads_.request, service::parallel_link(scheduler_, http_));
  // The endpoint files come last, after the parts that serve calls.
  return service::serial_link(service::serial_link(deployment, calls), endpoint_files_);
}

/// Adds whatever will stop the server: the control channel, a driver or the console.
startable_ptr Server::link_front_end(const startable_ptr& services) {
  if (settings_.control_port()) {
    // The control front end is given the services instead of being linked after them. Loopback
    // keeps the channel on this machine, and port 0 lets the system choose a free port, which is
    // why a callback is passed along to write the endpoint to a file.
    return run_by(threads_.master,
                  new front_end::ControlFrontEnd(
                      threads_.master_io, *environment_.logger(),
                      {boost::asio::ip::address_v4::loopback(), 0}, services,
                      std::bind_front(&EndpointFiles::write_control_endpoint_file, endpoint_files_),
                      environment_.profile_state()));
  }
  const auto last = make_front_end(settings_, environment_, threads_.master_context, broker_);
  // The driver or console comes after the services, so a driver command finds them already
  // started.
  return service::serial_link(services, run_by(threads_.master, last));
}

}  // namespace torv::master
