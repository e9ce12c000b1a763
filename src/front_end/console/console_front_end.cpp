#include "src/front_end/console/console_front_end.hpp"

#include <istream>
#include <mutex>
#include <sstream>

#include <boost/algorithm/string/trim.hpp>
#include <boost/exception/diagnostic_information.hpp>

#include "foundation/i18n/i18n.hpp"
#include "foundation/util/ticks.hpp"
#include "src/common/error_code.hpp"
#include "src/front_end/console/console_text.hpp"

namespace torv::master::front_end {

ConsoleFrontEnd::ConsoleFrontEnd(service::io_service_context& context,
                                 boost::intrusive_ptr<request_broker::RequestBroker> broker,
                                 boost::mutex* in_mutex, boost::mutex* out_mutex, std::istream* in,
                                 std::ostream* out)
    : io_service_startable(context, "console"),
      work_(context.io_service().get_executor()),
      broker_(std::move(broker)),
      in_mutex_(*in_mutex),
      out_mutex_(*out_mutex),
      in_(*in),
      out_(*out) {}

void ConsoleFrontEnd::start_on_strand(const service::on_started_type& on_started) {
  start_success(on_started, [] {});
  continue_or_stop();
}

void ConsoleFrontEnd::read_next_command() {
  TORV_LOG(*logger(), progress) << "Reading next command";
  const std::lock_guard lock(in_mutex_);
  const std::string line = prompt("@ ");
  if (line.empty()) {
    TORV_LOG(*logger(), progress) << "Received empty command line; stopping";
    return finish(error_code::success());
  }
  if (line == "!") {
    admin_mode();
    return continue_or_stop();
  }

  const auto command = console::parse_command_line(line);
  const auto inputs = command ? read_inputs(command->first_input) : std::nullopt;
  if (!inputs) return finish(error_code::malformed_input());
  request_bytes_ = console::encode_params(command->nargout, *inputs);

  TORV_LOG(*logger(), progress) << "Processing request to " << command->component << ' '
                                << command->function;
  try {
    broker_->start_request(i18n::term_to_ustring(command->component), command->function,
                           service::work_id_type(), request_bytes_.size(),
                           step(&ConsoleFrontEnd::handle_request_started));
  } catch (...) {
    TORV_LOG(*logger(), failure) << "Error starting request: "
                                 << boost::current_exception_diagnostic_information();
    finish(error_code::internal_error());
  }
}

void ConsoleFrontEnd::admin_mode() {
  TORV_LOG(*logger(), progress) << "Switching to admin mode";
  for (std::string line; (line = prompt("! ")) != "@" && in_;) {
    std::string command;
    std::string argument;
    std::istringstream(line) >> command >> argument;
    if (command == "dump-ticks") util::dump_ticks(argument);
  }
  TORV_LOG(*logger(), progress) << "Exiting admin mode";
}

std::optional<std::vector<double>> ConsoleFrontEnd::read_inputs(std::string first) {
  std::vector<double> inputs;
  for (std::string text = std::move(first); boost::trim(text), !text.empty(); text = prompt(". ")) {
    const auto input = console::parse_input(text);
    if (!input) return {};
    inputs.push_back(*input);
  }
  return inputs;
}

std::string ConsoleFrontEnd::prompt(const char* text) {
  {
    const std::lock_guard lock(out_mutex_);
    out_ << text << std::flush;
  }
  std::string line;
  std::getline(in_, line);
  return line;
}

void ConsoleFrontEnd::handle_request_started(const boost::system::error_code& ec,
                                             const request_factory& factory) {
  log_step(ec, "Request header sent", "Request header failed");
  if (ec) return finish(error_code::internal_error());

  TORV_LOG(*logger(), progress) << "Reading response";
  const auto request = factory(step(&ConsoleFrontEnd::handle_response));
  writing_request_ = reading_response_ = true;
  TORV_LOG(*logger(), progress) << "Writing request data";
  request->async_write_some(util::asio::const_buffers{boost::asio::buffer(request_bytes_)},
                            step(&ConsoleFrontEnd::handle_request_written));
}

void ConsoleFrontEnd::handle_request_written(const boost::system::error_code& ec, std::size_t) {
  log_step(ec, "Request data sent", "Request data failed");
  writing_request_ = false;
  failed_ |= ec.failed();
  continue_or_stop();
}

void ConsoleFrontEnd::handle_response(const boost::system::error_code& ec,
                                      const response_ptr& response) {
  log_step(ec, "Response read", "Response failed");
  if (ec) {
    const std::lock_guard lock(out_mutex_);
    out_ << "Error: " << ec.message() << std::endl;
    reading_response_ = false;
    return continue_or_stop();
  }
  TORV_LOG(*logger(), progress) << "Reading response data";
  response_ = response;
  response_bytes_.clear();
  read_response_data();
}

void ConsoleFrontEnd::read_response_data() {
  response_->async_fetch(1, step(&ConsoleFrontEnd::handle_response_data));
}

void ConsoleFrontEnd::handle_response_data(const boost::system::error_code& ec,
                                           const util::asio::const_buffers& buffers) {
  if (!ec) {
    for (const auto& buffer : buffers) {
      response_bytes_.append(static_cast<const char*>(buffer.data()), buffer.size());
    }
    response_->consume(boost::asio::buffer_size(buffers));
    return read_response_data();
  }

  const bool whole = response_bytes_.size() == std::exchange(response_, {})->get_length();
  log_step(whole ? boost::system::error_code() : ec, "Response data read", "Response data failed");
  reading_response_ = false;
  failed_ |= !whole;
  if (whole) {
    TORV_LOG(*logger(), progress) << "Parsing response";
    const std::lock_guard lock(out_mutex_);
    console::print_result(out_, response_bytes_);
  }
  continue_or_stop();
}

void ConsoleFrontEnd::log_step(const boost::system::error_code& ec, const char* done,
                               const char* failed) const {
  if (ec) {
    TORV_LOG(*logger(), failure) << failed << logging::code_and_message{ec};
  } else {
    TORV_LOG(*logger(), progress) << done;
  }
}

void ConsoleFrontEnd::continue_or_stop() {
  if (writing_request_ || reading_response_) return;
  if (failed_) return finish(error_code::internal_error());
  // Posted, so that the last call's worker has gone back to its pool before the prompt blocks.
  const auto next = step(&ConsoleFrontEnd::read_next_command);
  next();
}

void ConsoleFrontEnd::finish(const boost::system::error_code& ec) {
  work_.reset();
  signal_stopped(ec);
}

}  // namespace torv::master::front_end
