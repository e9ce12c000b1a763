#pragma once

#include "foundation/http/connection_stream.hpp"
#include "foundation/http/dispatcher/stage.hpp"
#include "foundation/service/io_service_startable.hpp"
#include "foundation/util/asio/timer.hpp"

namespace torv::http {

namespace detail {
class server_connection;
}

/// Accepts the connections of one endpoint, each of which then lives on its own. Its stop closes
/// the acceptor and the connections, and does not wait for those: they keep the I/O service at work
/// until their last responses have turned up.
class server final : public service::io_service_startable<server> {
 public:
  /// Binds and listens, or throws `boost::system::system_error`. Requests are numbered from
  /// `work_id` on.
  server(service::io_service_context& context, const boost::asio::ip::tcp::endpoint& endpoint,
         std::string name, dispatcher::factory make_chain, socket_factory make_socket,
         const service::work_id_type& work_id = {});
  ~server() override;

  /// As bound: with the port that the system chose, where it was asked to.
  const boost::asio::ip::tcp::endpoint& endpoint() const { return endpoint_; }

 private:
  void start_on_strand(const service::on_started_type& on_started) override;
  void start_accept();
  void handle_accept(const boost::system::error_code& ec);
  void prepare_socket(boost::asio::ip::tcp::socket& socket) const;
  void start_connection();
  void handle_retry(const boost::system::error_code& ec);
  void stop();
  void finish_accepting(const boost::system::error_code& ec);

  boost::asio::ip::tcp::acceptor acceptor_;
  const boost::asio::ip::tcp::endpoint endpoint_;
  dispatcher::factory make_chain_;
  const socket_factory make_socket_;
  service::work_id_type work_id_;
  boost::intrusive_ptr<detail::server_connection> connection_;  // the one being accepted
  bool accepting_ = false;
  util::asio::timer retry_timer_;
};

}  // namespace torv::http
