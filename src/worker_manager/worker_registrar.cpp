#include "src/worker_manager/worker_registrar.hpp"

#include <utility>

namespace torv::master::worker_manager {

WorkerRegistrar::WorkerRegistrar(service::io_service_context& context,
                                 scheduler::registry_ptr registry,
                                 const boost::optional<zu::ustring>& socket_root,
                                 const boost::optional<zu::filesystem::upath>& pid_root)
    : io_service_startable(context, "registrar"),
      acceptor_(context.io_service(), socket_root, pid_root),
      registry_(std::move(registry)) {}

void WorkerRegistrar::start_on_strand(const service::on_started_type& on_started) {
  start_accept();
  start_success(on_started, callback(&WorkerRegistrar::close_acceptor));
}

void WorkerRegistrar::start_accept() {
  const connection_ptr connection = new worker_protocol::RemoteAsyncWorker(context().io_service());
  acceptor_.get_acceptor().async_accept(connection->socket(),
                                        callback(&WorkerRegistrar::handle_accept, connection));
}

void WorkerRegistrar::handle_accept(const connection_ptr& connection,
                                    const boost::system::error_code& ec) {
  if (ec) return unregister_next();
  connection->start_reading();
  registrations_.push_back(
      {connection, registry_->add_resource(connection, scheduler::detail::no_health_check)});
  start_accept();
}

// This fails the accept, or the next one, and so leads to `unregister_next`.
void WorkerRegistrar::close_acceptor() {
  if (const auto ec = acceptor_.shut_down()) {
    TORV_LOG(*logger(), failure) << "failed to close WorkerRegister acceptor"
                                 << logging::code_and_message{ec};
  } else {
    TORV_LOG(*logger(), progress) << "closed WorkerRegister acceptor";
  }
}

void WorkerRegistrar::unregister_next() {
  if (registrations_.empty()) return signal_stopped({});
  registrations_.back().handle->remove(
      callback<util::asio::using_post>(&WorkerRegistrar::handle_unregistered));
}

void WorkerRegistrar::handle_unregistered() {
  registrations_.back().connection->close();
  registrations_.pop_back();
  unregister_next();
}

}  // namespace torv::master::worker_manager
