/*
 * Runs an accept loop in which one operation, an accept or a retry wait, is pending at a time. A
 * connection object is made first, its socket is filled by the acceptor, and it is then
 * configured, started and released before the next one is made. Stopping only lowers accepting_
 * and breaks off the pending operation; the completion of that operation sees the flag and reports
 * the stop.
 */
#include "foundation/http/server.hpp"

#include "foundation/http/detail/server_connection.hpp"

namespace torv::http {
namespace {

using boost::asio::ip::tcp;
namespace errors = boost::asio::error;

const boost::posix_time::seconds retry_interval(1);

}  // namespace

// The member order matters: endpoint_ reads the address back from acceptor_, which must be bound
// by then. A requested port 0 thus shows up as the port in use.
server::server(service::io_service_context& context, const tcp::endpoint& endpoint,
               std::string name, dispatcher::factory make_chain, socket_factory make_socket,
               const service::work_id_type& work_id)
    : io_service_startable(context, std::move(name)),
      acceptor_(context.io_service(), endpoint),
      endpoint_(acceptor_.local_endpoint()),
      make_chain_(std::move(make_chain)),
      make_socket_(std::move(make_socket)),
      work_id_(work_id),
      retry_timer_(context.io_service()) {
  logger()->set_attribute("endpoint", endpoint_);
}

server::~server() = default;

void server::start_on_strand(const service::on_started_type& on_started) {
  // Has to be set before the first accept, whose failure would otherwise count as the end of the
  // loop.
  accepting_ = true;
  start_accept();
  start_success(on_started, callback(&server::stop));
  TORV_LOG(*logger(), milestone) << "Listening for connections";
}

void server::start_accept() {
  TORV_LOG(*logger(), progress) << "Waiting for a connection on port " << endpoint_.port();
  connection_ = util::make_intrusive<detail::server_connection>(
      make_socket_(context().io_service()), make_chain_, work_id_, name());
  acceptor_.async_accept(connection_->tcp_socket(), callback(&server::handle_accept));
}

void server::handle_accept(const boost::system::error_code& ec) {
  // Only a failure ends the loop here. An accept that succeeded just before the stop still gets
  // its connection started; the next accept then fails on the closed acceptor and comes back to
  // this line.
  if (ec && !accepting_) return finish_accepting(ec);
  if (ec) {
    TORV_LOG(*logger(), failure) << "accept failed" << logging::code_and_message{ec};
    // Accepting again at once could spin, since a cause such as too few file descriptors tends to
    // last.
    return retry_timer_.async_wait(retry_interval, callback(&server::handle_retry));
  }
  prepare_socket(connection_->tcp_socket());
  start_connection();
  // Must come between the two starts: start_accept() hands work_id_ to the next connection.
  work_id_.next_connection();
  start_accept();
}

/// Whatever fails here, the connection gets its chance.
void server::prepare_socket(tcp::socket& socket) const {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) {
    TORV_LOG(*logger(), warning) << "Accepted connection has invalid endpoint : " << ec.message();
  }
  TORV_LOG(*logger(), progress) << "Accepted connection from " << peer
                                << " (socket = " << socket.native_handle() << ")";

  // This overwrites the error of remote_endpoint(), so an unknown peer address does not keep the
  // options from being set.
  socket.set_option(tcp::no_delay(true), ec);
  if (!ec) socket.set_option(tcp::socket::keep_alive(true), ec);
  if (ec) TORV_LOG(*logger(), warning) << "Could not set socket options: " << ec.message();
}

void server::start_connection() {
  // Empties the member for the next accept; from here on the handlers share the ownership.
  const auto connection = std::move(connection_);
  stop_notifier().add_stop_handler(
      [connection](const auto&) { connection->stop(); },
      [&connection](const auto& disconnect) {
        connection->start([connection, disconnect](const auto&) { disconnect(); });
      });
}

void server::handle_retry(const boost::system::error_code& ec) {
  TORV_LOG(*logger(), progress) << "Retry timer expired (" << ec.message()
                                << "); starting accept...";
  // The flag decides, not ec: a wait that expired just before stop() could cancel it ends the loop
  // as well.
  if (!accepting_) return finish_accepting(ec);
  start_accept();
}

/// The accept or the wait that is under way then fails, and ends the loop.
void server::stop() {
  TORV_LOG(*logger(), progress) << "Closing acceptor";
  accepting_ = false;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  retry_timer_.cancel();
  TORV_LOG(*logger(), progress) << "Cancelled accept retry timer, result = "
                                << boost::system::error_code().message();
}

void server::finish_accepting(const boost::system::error_code& ec) {
  connection_.reset();
  make_chain_.clear();  // what it holds may be keeping the I/O service at work
  // Closing the acceptor aborts a pending accept, and an accept begun afterwards reports a bad
  // descriptor. Both are the expected outcome of stop() and are signalled as success.
  const bool caused_by_stop =
      ec == errors::bad_descriptor || ec == errors::not_socket || ec == errors::operation_aborted;
  signal_stopped(caused_by_stop ? boost::system::error_code() : ec);
}

}  // namespace torv::http
