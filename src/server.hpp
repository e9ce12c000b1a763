#pragma once

#include "platform/vtx_install/installation_map.hpp"
#include "src/component_manager/file_system_component_manager.hpp"
#include "src/endpoint_files.hpp"
#include "src/request_broker/request_broker.hpp"
#include "src/scheduler/scheduler_service.hpp"
#include "src/server_threads.hpp"

namespace torv::master {

/// Every component of the server, on the thread of `main`. The members are made in their order, and
/// its reverse is the teardown: releasing the components takes the last work from the I/O services,
/// which ends the threads.
class Server {
 public:
  /// Both arguments outlive it. Throws when a component can't be made.
  Server(const config::ServerSettings& settings, ServerEnvironment& environment);

  /// Starts the components and blocks; returns why the start failed or why the server stopped.
  /// `on_stopped` is the first to hear of a stop, on an I/O thread.
  boost::system::error_code run(const service::on_stopped_type& on_stopped);

 private:
  service::startable_ptr link_services();
  service::startable_ptr link_front_end(const service::startable_ptr& services);

  const config::ServerSettings& settings_;
  ServerEnvironment& environment_;
  ServerThreads threads_;
  const vtx_install::VTXInstallationMap installations_;
  const boost::shared_ptr<component_manager::FileSystemComponentManager> components_;
  const boost::shared_ptr<component_manager::Binding> test_binding_;  // only without runtimes
  const service::startable_ptr check_deployer_;
  const service::startable_ptr auto_deploy_;
  const scheduler::scheduler_service_ptr scheduler_;
  const boost::intrusive_ptr<request_broker::RequestBroker> broker_;
  const service::startable_ptr http_;  // empty without a listener
  const boost::intrusive_ptr<EndpointFiles> endpoint_files_;
};

}  // namespace torv::master
