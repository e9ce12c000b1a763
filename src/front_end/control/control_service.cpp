#include "src/front_end/control/control_service.hpp"

#include <cassert>

namespace torv::master::front_end {
namespace {

using boost::asio::ip::tcp;
using logging::code_and_message;

const boost::posix_time::seconds retry_delay(1);

}  // namespace

ControlService::ControlService(boost::asio::io_context& io, const logging::logger& logger,
                               const tcp::endpoint& endpoint,
                               boost::intrusive_ptr<ProfileState> profile)
    : startable("control"),
      callback_target(io),
      io_(io),
      log_(logger),
      profile_(std::move(profile)),
      acceptor_(io, endpoint),
      retry_timer_(io) {
  log_.set_attribute("SERVICE", "Control");
  TORV_LOG(log_, progress) << "Constructed";
}

ControlService::~ControlService() { TORV_LOG(log_, progress) << "Destructed"; }

tcp::endpoint ControlService::local_endpoint(boost::system::error_code& ec) const {
  tcp::endpoint endpoint = acceptor_.local_endpoint(ec);
  if (ec) TORV_LOG(log_, warning) << "Service has invalid local endpoint : " << ec.message();
  return endpoint;
}

void ControlService::set_stop_callbacks(const service::when_stopped_type& when_stopped,
                                        const service::stop_type& stop) {
  when_graph_stopped_ = when_stopped;
  stop_graph_ = stop;
  TORV_LOG(log_, progress) << "Stop Callbacks Registered";
}

void ControlService::start(const service::on_started_type& on_started) {
  call_on_strand(&ControlService::accept_next);
  // From now on, and not only once we ask for it: the graph may also stop by itself.
  util::take(when_graph_stopped_)(
      callback<util::asio::using_post>(&ControlService::on_graph_stopped),
      service::permanent_connection);
  on_started({}, stopped_->when_stopped(), callback(&ControlService::request_stop));
  TORV_LOG(log_, progress) << "Started";
}

void ControlService::accept_next() {
  assert(on_strand());
  TORV_LOG(log_, progress) << "Accepting connection";
  connection_ = std::make_shared<buffered_connection>(io_);
  acceptor_.async_accept(
      connection_->socket(),
      [connection = connection_, next = callback(&ControlService::handle_accept)](
          const boost::system::error_code& ec) { next(ec); });
}

void ControlService::handle_accept(const boost::system::error_code& ec) {
  if (ec) {
    TORV_LOG(log_, failure) << "Accept failed" << code_and_message{ec};
    TORV_LOG(log_, progress) << "Retrying accept after " << util::to_string(retry_delay);
    drop_connection();
    return retry_timer_.async_wait(retry_delay, callback(&ControlService::handle_retry_timer));
  }
  TORV_LOG(log_, progress) << "Accept succeeded";
  read_command();
}

void ControlService::handle_retry_timer(const boost::system::error_code& ec) {
  TORV_LOG(log_, progress) << "Retry timer expired: " << ec;
  if (!stopping_) return accept_next();
  TORV_LOG(log_, progress) << "Stopped; not retrying.";
}

// A stop may take the connection away while a step's completion is queued: the chain ends there.

void ControlService::read_command() {
  if (connection_) connection_->read_line(callback(&ControlService::handle_command_line));
}

void ControlService::handle_command_line(const boost::system::error_code& ec,
                                         const std::string& line) {
  if (!connection_) return;
  if (ec) {
    TORV_LOG(log_, failure) << "Failed to read command" << code_and_message{ec};
    return reset_and_accept_next();
  }
  TORV_LOG(log_, progress) << "Received command: " << line;
  const std::size_t blank = line.find(' ');
  dispatch_command(line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1));
}

void ControlService::reply(std::string text, reply_texts texts) {
  connection_->write_reply(std::move(text), callback(&ControlService::handle_reply_written, texts));
}

void ControlService::handle_reply_written(reply_texts texts, const boost::system::error_code& ec) {
  if (ec) {
    TORV_LOG(log_, failure) << texts.failed << code_and_message{ec};
    return reset_and_accept_next();
  }
  TORV_LOG(log_, progress) << texts.written;
  read_command();
}

void ControlService::reset_and_accept_next() {
  TORV_LOG(log_, progress) << "Reset and accept next";
  drop_connection();
  accept_next();
}

void ControlService::drop_connection() {
  assert(on_strand());
  boost::system::error_code ignored;
  if (const auto connection = std::exchange(connection_, {})) connection->socket().close(ignored);
}

void ControlService::request_stop() {
  stopping_ = true;
  drop_connection();
  stop_accepting();
  stop_subordinate();
}

void ControlService::stop_accepting() {
  boost::system::error_code ec;
  acceptor_.close(ec);
  TORV_LOG(log_, progress) << "Closed acceptor, result = " << ec.message();
  retry_timer_.cancel();
  TORV_LOG(log_, progress) << "Cancelled accept retry timer, result = "
                           << boost::system::error_code().message();
}

void ControlService::stop_subordinate() {
  assert(on_strand());
  if (!stop_graph_) return;
  TORV_LOG(log_, progress) << "stopping subordinate";
  stop_work_.emplace(io_.get_executor());
  util::take(stop_graph_)();
}

void ControlService::on_graph_stopped(const boost::system::error_code& result) {
  if (owes_stop_reply_ && connection_) return write_stop_reply(result);
  stop_graph_.clear();
  if (!stopping_) request_stop();
  handle_subordinate_stopped(result);
}

void ControlService::write_stop_reply(const boost::system::error_code& result) {
  TORV_LOG(log_, progress) << "Write Stop reply";
  connection_->write_reply(std::to_string(result.value()) + ' ' + result.message() + '\n',
                           callback(&ControlService::stop_reply_written, result));
}

void ControlService::stop_reply_written(const boost::system::error_code& result,
                                        const boost::system::error_code& ec) {
  if (ec) {
    TORV_LOG(log_, failure) << "Failed to flush the data to peer" << code_and_message{ec};
  } else {
    TORV_LOG(log_, progress) << "Write stop reply succeeded";
  }
  drop_connection();
  handle_subordinate_stopped(result);
}

void ControlService::handle_subordinate_stopped(const boost::system::error_code& result) {
  if (result) {
    TORV_LOG(log_, failure) << "stopped with error" << code_and_message{result};
  } else {
    TORV_LOG(log_, progress) << "stopped (no error)";
  }
  stop_work_.reset();
  stopped_->signal_stopped(result);
}

}  // namespace torv::master::front_end
