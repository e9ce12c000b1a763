#pragma once

#include <vector>

#include "foundation/service/io_service_startable.hpp"
#include "src/scheduler/scheduler.hpp"
#include "worker_protocol/connect_back_acceptor.hpp"
#include "worker_protocol/remote_async_worker.hpp"

namespace torv::master::worker_manager {

/// Fills a pool in wait mode: whoever connects is a worker, which nobody watches or replaces. Its
/// stop takes them out of the pool, the newest first, and closes their connections.
class WorkerRegistrar final : public service::io_service_startable<WorkerRegistrar> {
 public:
  /// Notes its socket's folder in the pid root, if there is one. Throws when it can't listen.
  WorkerRegistrar(service::io_service_context& context, scheduler::registry_ptr registry,
                  const boost::optional<zu::ustring>& socket_root,
                  const boost::optional<zu::filesystem::upath>& pid_root);

  /// Only before the start.
  auto get_endpoint(boost::system::error_code& ec) { return acceptor_.get_endpoint(ec); }

 private:
  using connection_ptr = boost::intrusive_ptr<worker_protocol::RemoteAsyncWorker>;

  struct registered_worker {
    connection_ptr connection;
    boost::intrusive_ptr<scheduler::Registration> handle;
  };

  void start_on_strand(const service::on_started_type& on_started) override;
  void start_accept();
  void handle_accept(const connection_ptr& connection, const boost::system::error_code& ec);
  void close_acceptor();
  void unregister_next();
  void handle_unregistered();

  worker_protocol::ConnectBackAcceptor acceptor_;
  const scheduler::registry_ptr registry_;
  std::vector<registered_worker> registrations_;
};

}  // namespace torv::master::worker_manager
