#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/service/io_service_startable.hpp"
#include "foundation/util/asio/timer.hpp"
#include "foundation/zu/socket_peer.hpp"
#include "platform/config/server_settings.hpp"
#include "platform/vtx_install/installation.hpp"
#include "src/worker_manager/worker_process.hpp"
#include "worker_protocol/connect_back_acceptor.hpp"
#include "worker_protocol/remote_async_worker.hpp"

namespace torv::master::worker_manager {

using token_source = boost::function<std::uint64_t()>;

/// Starts the worker processes of one runtime: it launches a process, accepts a connection, asks
/// that for its token and pairs the two, if the connection was made after the launch, by that
/// process or by one of its process group (`refusal` says what that keeps out). Each connection is
/// asked on its own, so one that never answers holds up no other, and one that fails costs only
/// itself: its process is still ours to wait for. A process that has not presented its token 20
/// seconds after its launch is killed, and its start fails with `timed_out`. The factory forgets a
/// worker once it has handed it out.
///
/// Any thread may call it. All state lives on its strand, where the handlers run too.
class BasicWorkerProcessFactory final
    : public util::intrusive_count<BasicWorkerProcessFactory>,
      public util::enable_intrusive_shared_from_this<BasicWorkerProcessFactory>,
      public util::asio::callback_target<BasicWorkerProcessFactory> {
 public:
  /// Called once, with a worker or with an error and none.
  using handler_type =
      boost::function<void(const boost::system::error_code&, const worker_process_ptr&)>;
  /// `VTXInstallation::make_worker_process`, or what a test puts in its place.
  using launcher = boost::function<boost::shared_ptr<zu::process::process>(
      const vtx_install::VTXArgContext&, const zu::process::stdout_redirect&,
      const zu::process::stderr_redirect&)>;

  /// Throws when it can't listen.
  BasicWorkerProcessFactory(const config::ServerSettings& settings, boost::asio::io_context& io,
                            launcher launch, token_source next_token,
                            util::thread::async_thread_context threads);

  /// For more attributes, before the first `make_process`.
  logging::logger& logger() { return logger_; }

  /// The worker that is ready first goes to the request that came first.
  void make_process(const handler_type& handler);

  /// Fails the starts under way and all later ones, and removes the socket's folder.
  void shut_down_acceptor();

 private:
  using connection_ptr = boost::intrusive_ptr<worker_protocol::RemoteAsyncWorker>;

  struct pending_start {
    BasicWorkerProcessBuilder builder;
    /// The number of launches, this one included, when it was launched.
    std::uint64_t launch = 0;
    util::asio::timer deadline;  // destroyed with the start, which cancels it
  };
  using start_map = std::map<std::uint64_t, pending_start>;

  /// A connection as it was made, which is what a token is checked against.
  struct connection_made {
    zu::process::socket_peer peer;
    /// The number of launches when it was accepted.
    std::uint64_t launches = 0;
  };

  /// Why the connection can't be the worker that `start` launched, or none when it may be.
  static std::optional<std::string_view> refusal(const connection_made& made,
                                                 const pending_start& start);

  boost::asio::io_context& io_context() const { return strand().get_inner_executor().context(); }
  void start_process(const handler_type& handler);
  pending_start launch(const std::string& endpoint, std::uint64_t token);
  void accept_while_starts_wait();
  /// Forgets the accept under way, and closes every connection that has yet to present a token.
  void let_go_of_connections();
  void start_accept();
  void handle_accept(const connection_ptr& connection, const boost::system::error_code& ec);
  void handle_token(const connection_ptr& connection, const boost::system::error_code& ec,
                    const boost::optional<std::uint64_t>& token);
  void handle_exit_on_startup(std::uint64_t token, const boost::system::error_code& ec,
                              const boost::optional<unsigned>& status);
  void handle_deadline(std::uint64_t token, const boost::system::error_code& ec);
  void fail_start(start_map::iterator start, const boost::system::error_code& ec);

  void fail_pending_starts(const boost::system::error_code& ec);
  void stop_accepting();
  void answer_oldest(const boost::system::error_code& ec, const worker_process_ptr& worker = {});
  void call_make_process_handler(const handler_type& handler, const boost::system::error_code& ec,
                                 const worker_process_ptr& worker = {});

  worker_protocol::ConnectBackAcceptor acceptor_;
  logging::logger logger_;
  const vtx_install::VTXArgContext arguments_;
  const launcher launch_;
  const token_source next_token_;
  const util::thread::async_thread_context threads_;
  const std::shared_ptr<OutputCapture> outputs_ = std::make_shared<OutputCapture>();

  // There are as many of one as of the other.
  std::deque<handler_type> pending_handlers_;
  start_map pending_starts_;

  /// The one connection that is being accepted. A completion for another is stale.
  connection_ptr accepting_worker_;
  /// Those that have connected and not yet presented a token. A completion for another is stale.
  std::map<connection_ptr, connection_made> asked_;
  std::uint64_t launches_ = 0;
};

using factory_ptr = boost::intrusive_ptr<BasicWorkerProcessFactory>;

factory_ptr make_worker_process_factory(const config::ServerSettings& settings,
                                        service::io_service_context& context,
                                        const vtx_install::VTXInstallation& installation,
                                        const token_source& next_token,
                                        const util::thread::async_thread_context& threads);

}  // namespace torv::master::worker_manager
