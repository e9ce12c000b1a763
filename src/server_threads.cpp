/*
 * Gives the server its I/O services and the threads that run them. The constructor only binds a
 * body to each thread group; the groups are started later, once their service has work. A body
 * runs its service until the work is used up or abandon() stops it, and request threads also
 * register with the profile state meanwhile.
 */
#include "src/server_threads.hpp"

#include <thread>

#include <boost/exception/diagnostic_information.hpp>

#include "foundation/zu/scope_guard.hpp"

namespace torv::master {
namespace {

boost::function<void()> thread_body(boost::asio::io_context& io,
                                    const ServerEnvironment& environment, const char* name) {
  // The I/O service is held by reference and the name by pointer, so both must outlive the thread;
  // the logger is copied.
  return [&io, logger = *environment.logger(), name] { run_named_io_service(io, logger, name); };
}

void run_request_service(boost::asio::io_context& io, const ServerEnvironment& environment) {
  ProfileState& profile = *environment.profile_state();
  profile.register_thread();
  // Undoes the registration on every way out, including an exception.
  const zu::util::scope_guard unregister([&] { profile.unregister_thread(); });
  run_named_io_service(io, *environment.logger(), "request");
}

}  // namespace

void run_named_io_service(boost::asio::io_context& io, const logging::logger& logger,
                          const std::string& name) {
  const auto id = std::this_thread::get_id();
  TORV_LOG(logger, progress) << name << " thread running (id = " << std::hex << id << ')';
  // An exception from a handler leaves run() but does not stop the service, so calling run() again
  // goes on with the remaining work. A normal return ends the loop.
  for (;;) {
    try {
      io.run();
      break;
    } catch (...) {
      TORV_LOG(logger, failure) << name
                                << " thread exited with uncaught exception (id = " << std::hex << id
                                << ") " << boost::current_exception_diagnostic_information();
    }
  }
  TORV_LOG(logger, progress) << name << " thread exited gracefully (id = " << std::hex << id << ')';
}

// A service that knows it has a single thread queues that thread's own work without a lock.
ServerThreads::ServerThreads(unsigned request_thread_count, ServerEnvironment& environment)
    : request_io(static_cast<int>(request_thread_count)),
      auto_deploy_context(auto_deploy_io, *environment.logger(), "auto deploy"),
      request_context(request_io, *environment.logger(), "request thread pool"),
      master_context(master_io, *environment.logger(), "master"),
      component_manager(thread_body(component_manager_io, environment, "component manager"),
                        "component manager"),
      auto_deploy(thread_body(auto_deploy_io, environment, "auto-deploy"), "auto deploy manager"),
      master(thread_body(master_io, environment, "master"), "master"),
      request(
          request_thread_count,
          [this, &environment] { run_request_service(request_io, environment); }, "request io") {
  // The driver's front end takes this context from the environment, so it has to be there before
  // the graph is linked.
  environment.thread_scope_context(scope.context());
}

void ServerThreads::abandon() {
  // A stopped service makes run() return at once, even in a thread that gets there later; handlers
  // still queued are not run.
  for (auto* io : {&master_io, &request_io, &auto_deploy_io, &component_manager_io}) io->stop();
}

}  // namespace torv::master
