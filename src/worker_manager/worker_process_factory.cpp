#include "src/worker_manager/worker_process_factory.hpp"

#include <cassert>
#include <limits>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/make_shared.hpp>

#include "src/common/error_code.hpp"

namespace torv::master::worker_manager {
namespace {

using util::asio::using_post;
using Factory = BasicWorkerProcessFactory;

/// As long as the monitor gives a worker to exit before it kills it.
const boost::posix_time::seconds connect_timeout(20);

vtx_install::VTXArgContext common_arguments(const config::ServerSettings& settings) {
  vtx_install::VTXArgContext arguments;
  arguments.log_root(settings.log_root());
  arguments.pid_root(settings.pid_root());
  arguments.merge_worker_streams(settings.merge_worker_streams());
  arguments.no_display(settings.no_display());
  arguments.hide_vortan_error_stack(settings.hide_vortan_error_stack());
  arguments.request_size_limit(settings.request_size_limit());
  arguments.use_single_comp_thread(settings.use_single_comp_thread());
  return arguments;
}

std::string current_exception() { return boost::current_exception_diagnostic_information(); }

}  // namespace

Factory::BasicWorkerProcessFactory(const config::ServerSettings& settings,
                                   boost::asio::io_context& io, launcher launch,
                                   token_source next_token,
                                   util::thread::async_thread_context threads)
    : callback_target(io),
      acceptor_(io, settings.socket_root(), settings.pid_root()),
      arguments_(common_arguments(settings)),
      launch_(std::move(launch)),
      next_token_(std::move(next_token)),
      threads_(std::move(threads)) {
  logger_.set_attribute("SERVICE", "worker-process-factory");
}

void Factory::make_process(const handler_type& handler) {
  call_on_strand(&Factory::start_process, handler);
}

void Factory::shut_down_acceptor() {
  call_on_strand([](Factory& self) { self.acceptor_.shut_down(); });
}

void Factory::start_process(const handler_type& handler) {
  assert(on_strand());
  TORV_LOG(logger_, progress) << "Starting a new worker process";
  const std::uint64_t token = next_token_();
  boost::system::error_code ec;
  const auto endpoint = acceptor_.get_endpoint(ec);
  if (ec) {
    TORV_LOG(logger_, warning) << "Invalid endpoint retrieved for worker-" << token << ": "
                               << ec.message();
    return call_make_process_handler(handler, ec);
  }

  try {
    const auto [start, _] = pending_starts_.emplace(token, launch(endpoint.path(), token));
    start->second.deadline.async_wait(connect_timeout,
                                      callback<using_post>(&Factory::handle_deadline, token));
  } catch (const std::exception& error) {
    TORV_LOG(logger_, failure) << "Error creating worker-" << token << ": " << error.what();
    return call_make_process_handler(handler, error_code::process_creation_error());
  } catch (...) {
    TORV_LOG(logger_, failure) << "Error creating worker-" << token << " (unknown error)"
                               << current_exception();
    return call_make_process_handler(handler, error_code::process_creation_error());
  }

  pending_handlers_.push_back(handler);
  if (accepting_worker_) return;
  TORV_LOG(logger_, progress) << "Starting asynchronous accept";
  start_accept();
}

// While a start waits, the next connection may be its worker's. Once none waits, no connection is
// anybody's, and none made meanwhile may wait in the backlog for a later launch.
void Factory::accept_while_starts_wait() {
  if (!pending_starts_.empty()) {
    if (!accepting_worker_) start_accept();
    return;
  }
  stop_accepting();
}

void Factory::let_go_of_connections() {
  accepting_worker_.reset();
  for (const auto& [connection, _] : std::exchange(asked_, {})) connection->close();
}

Factory::pending_start Factory::launch(const std::string& endpoint, std::uint64_t token) {
  vtx_install::VTXArgContext arguments = arguments_;
  arguments.endpoint(endpoint);
  arguments.token(token);
  const auto process = boost::make_shared<ProcessWithLogCapture>(
      outputs_, [&](const auto& out, const auto& err) { return launch_(arguments, out, err); },
      arguments.merge_worker_streams(), token);
  return {{token, process, arguments.pid_root(), threads_,
           callback<using_post>(&Factory::handle_exit_on_startup, token)},
          ++launches_,
          util::asio::timer(io_context())};
}

void Factory::start_accept() try {
  accepting_worker_ = new worker_protocol::RemoteAsyncWorker(io_context());
  acceptor_.get_acceptor().async_accept(
      accepting_worker_->socket(),
      callback<using_post>(&Factory::handle_accept, accepting_worker_));
} catch (...) {
  TORV_LOG(logger_, failure) << "WorkerProcessFactory::start_accept threw exception: "
                             << current_exception();
  fail_pending_starts(error_code::worker_creation_error());
}

void Factory::handle_accept(const connection_ptr& connection, const boost::system::error_code& ec) {
  if (connection != accepting_worker_) return;
  if (ec) {
    TORV_LOG(logger_, failure) << "Accept error" << logging::code_and_message{ec};
    return fail_pending_starts(ec);
  }
  TORV_LOG(logger_, progress) << "Accept succeeded";
  accepting_worker_.reset();
  asked_.emplace(
      connection,
      connection_made{zu::process::socket_peer(connection->socket().native_handle()), launches_});
  connection->start_reading();
  TORV_LOG(logger_, progress) << "Getting worker token";
  connection->get_token(callback<using_post>(&Factory::handle_token, connection));
  accept_while_starts_wait();
}

void Factory::handle_token(const connection_ptr& connection, const boost::system::error_code& ec,
                           const boost::optional<std::uint64_t>& token) {
  const auto asked = asked_.extract(connection);
  if (!asked) return;
  if (ec) {
    // Its process, if it is ours, exits or meets its deadline.
    TORV_LOG(logger_, failure) << "get_token error" << logging::code_and_message{ec};
    connection->close();
    return accept_while_starts_wait();
  }
  TORV_LOG(logger_, progress) << "get_token succeeded (worker-id: " << *token << ")";

  // A peer whose token no start waits for is dropped without a word. Tokens are easy to guess, so
  // one that presents a waiting token is refused aloud unless it may be that start's worker.
  const auto start = pending_starts_.find(*token);
  const auto refused =
      start == pending_starts_.end() ? std::nullopt : refusal(asked.mapped(), start->second);
  if (refused) {
    TORV_LOG(logger_, warning) << "Refused the token of worker-" << *token << " from process "
                               << asked.mapped().peer.connected_id() << ", which " << *refused;
    connection->close();
  } else if (start != pending_starts_.end()) {
    const worker_process_ptr worker = start->second.builder.finish(connection);
    pending_starts_.erase(start);  // and its deadline with it, before anybody learns of the worker
    answer_oldest({}, worker);
  }
  // The handler may have asked for another worker, and so begun an accept.
  accept_while_starts_wait();
}

// The one rule of who may present a waiting token. It keeps out a connection accepted before the
// launch, whose process may have ended and left its id to the worker, and any process but the
// worker and those of the group that it leads, which no process of another session can join; where
// the kernel follows the process that connected, one that has ended since is nobody's, whoever has
// its id now. It can't keep out what the worker's own children do, nor, where the kernel gives only
// ids, a connection made just before a launch and accepted after it, or one whose process ended and
// left its id to a process of the worker's group.
std::optional<std::string_view> Factory::refusal(const connection_made& made,
                                                 const pending_start& start) {
  if (made.launches < start.launch) return "connected before that worker was started";
  if (!made.peer.is_or_is_led_by(start.builder.launched()))
    return "is neither that worker nor of its group";
  return std::nullopt;
}

void Factory::handle_exit_on_startup(std::uint64_t token, const boost::system::error_code& ec,
                                     const boost::optional<unsigned>& status) {
  TORV_LOG(logger_, failure) << "Worker " << token << " exited on startup, exit status = "
                             << status.value_or(std::numeric_limits<unsigned>::max())
                             << "(read exit code result = " << ec.message() << ")";
  const auto start = pending_starts_.find(token);
  if (start == pending_starts_.end()) return;
  fail_start(start, error_code::process_exited_unexpectedly());
}

void Factory::handle_deadline(std::uint64_t token, const boost::system::error_code& ec) {
  const auto start = pending_starts_.find(token);
  if (ec || start == pending_starts_.end()) return;
  TORV_LOG(logger_, failure) << "Worker " << token << " has not connected back within "
                             << connect_timeout.total_seconds() << " seconds; killing it";
  try {
    start->second.builder.abort();
  } catch (...) {
    TORV_LOG(logger_, failure) << "Error killing worker " << token << ": " << current_exception();
  }
  fail_start(start, boost::asio::error::timed_out);
}

void Factory::fail_start(start_map::iterator start, const boost::system::error_code& ec) {
  pending_starts_.erase(start);
  accept_while_starts_wait();
  answer_oldest(ec);
}

void Factory::fail_pending_starts(const boost::system::error_code& ec) {
  stop_accepting();
  for (auto& [token, start] : std::exchange(pending_starts_, {})) {
    try {
      start.builder.abort();
    } catch (...) {
      TORV_LOG(logger_, failure) << "worker process builder abort threw exception: "
                                 << current_exception();
    }
  }
  for (const auto& handler : std::exchange(pending_handlers_, {})) {
    call_make_process_handler(handler, ec);
  }
}

// Leaves nothing for a later start to trip over: neither the accept that is under way, nor a
// connection that waits in the backlog or is being asked, which was made before that start's
// launch.
void Factory::stop_accepting() {
  assert(on_strand());
  acceptor_.reset_acceptor();
  let_go_of_connections();
}

void Factory::answer_oldest(const boost::system::error_code& ec, const worker_process_ptr& worker) {
  assert(on_strand());
  const handler_type handler = std::move(pending_handlers_.front());
  pending_handlers_.pop_front();
  call_make_process_handler(handler, ec, worker);
}

void Factory::call_make_process_handler(const handler_type& handler,
                                        const boost::system::error_code& ec,
                                        const worker_process_ptr& worker) try {
  handler(ec, worker);
} catch (...) {
  TORV_LOG(logger_, failure) << "make process handler threw exception: " << current_exception();
}

factory_ptr make_worker_process_factory(const config::ServerSettings& settings,
                                        service::io_service_context& context,
                                        const vtx_install::VTXInstallation& installation,
                                        const token_source& next_token,
                                        const util::thread::async_thread_context& threads) {
  const auto launch = [installation](const auto&... how) {
    return installation.make_worker_process(how...);
  };
  return new Factory(settings, context.io_service(), launch, next_token, threads);
}

}  // namespace torv::master::worker_manager
