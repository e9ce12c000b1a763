#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "foundation/service/startable.hpp"
#include "foundation/service/stop_notifier.hpp"
#include "foundation/util/asio/callback_target.hpp"
#include "foundation/util/asio/timer.hpp"
#include "src/common/profile_state.hpp"
#include "src/front_end/control/buffered_connection.hpp"

namespace torv::master::front_end {

/// The server's end of the control channel: one connection at a time, one command a line. It holds
/// the stop of the whole service graph, and counts as stopped when that graph is, whoever stopped
/// it.
///
/// It listens from its construction on. All of its state lives on its strand.
class ControlService final : public service::startable,
                             public util::asio::callback_target<ControlService>,
                             public util::enable_intrusive_shared_from_this<ControlService> {
 public:
  /// Throws `boost::system::system_error` when it can't listen on `endpoint`.
  ControlService(boost::asio::io_context& io, const logging::logger& logger,
                 const boost::asio::ip::tcp::endpoint& endpoint,
                 boost::intrusive_ptr<ProfileState> profile);
  ~ControlService() override;

  boost::asio::ip::tcp::endpoint local_endpoint(boost::system::error_code& ec) const;

  /// Hands over the running graph. Must come before `start`.
  void set_stop_callbacks(const service::when_stopped_type& when_stopped,
                          const service::stop_type& stop);

  void start(const service::on_started_type& on_started) override;

 private:
  /// What the log says once a command's reply has been written, or has failed to be.
  struct reply_texts {
    const char* written;
    const char* failed;
  };

  // The life of a connection.
  void accept_next();
  void handle_accept(const boost::system::error_code& ec);
  void handle_retry_timer(const boost::system::error_code& ec);
  void read_command();
  void handle_command_line(const boost::system::error_code& ec, const std::string& line);
  void reply(std::string text, reply_texts texts);
  void handle_reply_written(reply_texts texts, const boost::system::error_code& ec);
  void reset_and_accept_next();
  void drop_connection();

  // The commands. Each carries the connection on by itself.
  void dispatch_command(const std::string& word, const std::string& argument);
  void handle_ping(const std::string& argument);
  void handle_stop(const std::string& argument);
  void handle_close(const std::string& argument);
  void handle_support_info(const std::string& argument);
  void handle_profile(const std::string& argument);
  void handle_statistics(const std::string& argument);

  // The stop.
  void request_stop();
  void stop_accepting();
  void stop_subordinate();
  void on_graph_stopped(const boost::system::error_code& result);
  void write_stop_reply(const boost::system::error_code& result);
  void stop_reply_written(const boost::system::error_code& result,
                          const boost::system::error_code& ec);
  void handle_subordinate_stopped(const boost::system::error_code& result);

  boost::asio::io_context& io_;
  logging::logger log_;
  const boost::intrusive_ptr<ProfileState> profile_;
  boost::asio::ip::tcp::acceptor acceptor_;
  util::asio::timer retry_timer_;
  std::shared_ptr<buffered_connection> connection_;

  service::when_stopped_type when_graph_stopped_;
  service::stop_type stop_graph_;                    // until it has been used
  std::optional<util::asio::work_guard> stop_work_;  // while the graph stops
  bool stopping_ = false;
  bool owes_stop_reply_ = false;
  const service::concurrent_stop_notifier::shared_ptr stopped_ =
      new service::concurrent_stop_notifier;
};

}  // namespace torv::master::front_end
