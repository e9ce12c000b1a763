#pragma once

#include <boost/asio/io_context.hpp>

#include "foundation/service/io_service_startable.hpp"
#include "foundation/util/thread/scoped_thread.hpp"
#include "src/common/server_environment.hpp"

namespace torv::master {

/// Runs `io` until it has no work left. A handler that throws is logged, and the run goes on.
void run_named_io_service(boost::asio::io_context& io, const logging::logger& logger,
                          const std::string& name);

/// The master's four I/O services and the threads, not yet started, that will run them. The
/// destructor waits until each service has run out of work, so the components must go first.
struct ServerThreads {
  /// Sets the environment's thread scope.
  ServerThreads(unsigned request_thread_count, ServerEnvironment& environment);

  /// Makes the threads end although work is left: for a start that was broken off half-way.
  void abandon();

  // The first to be made is the last to go, since whatever dies on the others may release a
  // component.
  boost::asio::io_context component_manager_io;
  boost::asio::io_context auto_deploy_io;
  boost::asio::io_context request_io;
  boost::asio::io_context master_io;
  util::thread::async_thread_scope scope{"main async thread scope"};

  service::io_service_context auto_deploy_context;
  service::io_service_context request_context;
  service::io_service_context master_context;

  // The request threads are the first to be waited for, since one of them may start `master`.
  util::thread::scoped_thread component_manager;
  util::thread::scoped_thread auto_deploy;
  util::thread::scoped_thread master;
  util::thread::scoped_thread_pool request;
};

}  // namespace torv::master
