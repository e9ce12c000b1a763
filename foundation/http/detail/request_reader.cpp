#include "foundation/http/detail/request_reader.hpp"

#include <string>

#include "foundation/http/error_response.hpp"
#include "foundation/http/request_parser.hpp"
#include "foundation/zu/diag.hpp"

namespace torv::http::detail {
namespace {

std::string_view as_text(const boost::asio::const_buffer& bytes) {
  return {static_cast<const char*>(bytes.data()), bytes.size()};
}

boost::optional<std::size_t> announced_size(const request_framing& framing) {
  if (!framing.method_takes_body) return 0;
  return boost::make_optional(framing.body == body_framing::length, framing.length);
}

}  // namespace

request_reader::request_reader(const connection_info& connection, dispatcher::stage_ptr chain,
                               const service::work_id_type& first_id,
                               util::asio::basic_async_stream_buffer& input,
                               response_chain& responses)
    : connection_(connection),
      chain_(std::move(chain)),
      input_(input),
      responses_(responses),
      steps_(*this, connection.io),
      request_id_(first_id),
      drain_(connection.io) {}

void request_reader::run(util::completion_handler handler) {
  handler_ = std::move(handler);
  steps_.run(&request_reader::read_head);
}

void request_reader::request_stop() {
  stopped_ = true;
  responses_.wake_reader();
}

bool request_reader::fetch(std::size_t at_least, step next) {
  steps_.then(next);
  input_.async_fetch(at_least, [this](const auto& ec, const auto& bytes) {
    step_error_ = ec;
    fetched_ = bytes;
    steps_.resume();
  });
  return true;
}

bool request_reader::finish(boost::system::error_code ec) {
  responses_.make_response_handler()(nullptr);
  util::take(handler_)(ec);
  return false;
}

bool request_reader::read_head() {
  if (stopped_) return finish(boost::asio::error::operation_aborted);
  if (!responses_.is_full()) return fetch(1, &request_reader::on_head_bytes);

  steps_.then(&request_reader::read_head);
  responses_.async_wait_for_room([this](const auto&) { steps_.resume(); });
  return true;
}

bool request_reader::on_head_bytes() {
  if (stopped_) return finish(boost::asio::error::operation_aborted);
  if (step_error_) return finish(step_error_);
  if (responses_.is_closing()) return finish({});

  // Only a head that wraps round the end of the receive buffer is copied.
  const std::string_view first = as_text(fetched_[0]);
  if (fetched_.size() == 1 || first.find("\r\n\r\n") != std::string_view::npos) {
    return handle_head(first);
  }
  return handle_head(std::string(first).append(as_text(fetched_[1])));
}

bool request_reader::handle_head(std::string_view bytes) {
  const char* position = bytes.begin();
  const parse_result result = parse_request_head(position, bytes.end(), head_);
  head_length_ = position - bytes.begin();
  if (result == parse_result::incomplete) {
    input_.consume(0);
    return fetch(bytes.size() + 1, &request_reader::on_head_bytes);
  }
  if (result != parse_result::matched) {
    return refuse(400, "Parse Error at character: " + std::to_string(head_length_));
  }

  framing_ = decide_framing(head_);
  if (framing_.refused) return refuse(framing_.refused->status, framing_.refused->message);
  return dispatch();
}

bool request_reader::refuse(unsigned status, std::string_view message) {
  const ResponseHandler handler = responses_.make_response_handler();
  responses_.close_after_newest();
  handler(make_logged_error(status, message));
  return finish({});
}

/// The operation of this step is the loan of the body: giving it back resumes the reader.
bool request_reader::dispatch() {
  steps_.then(&request_reader::skip_body);
  body_taken_ = false;
  ResponseHandler interim;
  if (framing_.expects_continue) interim = responses_.make_response_handler();
  const ResponseHandler handler = responses_.make_response_handler();
  if (!framing_.persistent) responses_.close_after_newest();

  request_context request(*this, head_, announced_size(framing_));
  const response_ptr refusal = call_chain(request, handler);
  if (interim) {
    interim(refusal ? make_skip_response(connection_.io) : make_continue_response(connection_.io));
  }
  if (refusal) handler(refusal);
  if (!body_taken_) take_body().reset();
  return true;
}

/// The response for what the chain has thrown, if it has.
response_ptr request_reader::call_chain(request_context& request, const ResponseHandler& handler) {
  try {
    (*chain_)(request, handler);
    return nullptr;
  } catch (const do_not_continue& refusal) {
    if (refusal.answer()->status_code() >= 400) {
      TORV_LOG(connection_.logger, failure) << refusal.what();
    }
    return refusal.answer();
  } catch (const std::exception& error) {
    return make_logged_error(500, error.what());
  } catch (...) {
    return make_logged_error(500, "unknown error");
  }
}

response_ptr request_reader::make_logged_error(unsigned status, std::string_view message) const {
  log_error_response(connection_.logger, request_id_, status, message);
  return make_error_response(connection_.io, request_id_, status, message);
}

body_guard request_reader::take_body() {
  ZU_ASSERT(!body_taken_);
  body_taken_ = true;
  input_.consume(head_length_);
  if (framing_.body == body_framing::length) limited_.emplace(input_, framing_.length);
  if (framing_.body == body_framing::chunked) decoder_.emplace(input_);
  return body_guard(*this);
}

util::asio::abstract_async_no_copy_read_stream& request_reader::body() {
  if (framing_.body == body_framing::length) return *limited_;
  if (framing_.body == body_framing::chunked) return *decoder_;
  return input_;
}

bool request_reader::body_at_end() const {
  if (framing_.body == body_framing::length) return limited_->remaining() == 0;
  if (framing_.body == body_framing::chunked) return decoder_->at_end();
  return input_.at_end();
}

bool request_reader::skip_body() {
  if (responses_.is_closing()) return finish({});
  if (body_at_end()) return on_body_skipped();

  steps_.then(&request_reader::on_body_skipped);
  drain_.run(body(), [this](const auto& ec) {
    step_error_ = ec;
    steps_.resume();
  });
  return true;
}

bool request_reader::on_body_skipped() {
  if (!body_at_end()) return finish(step_error_);
  if (framing_.body != body_framing::chunked) return next_request();
  trailer_ = {};
  return fetch(1, &request_reader::on_trailer_bytes);
}

bool request_reader::on_trailer_bytes() {
  if (step_error_) return finish(step_error_);
  const std::string_view bytes = as_text(fetched_[0]);
  std::size_t used = 0;
  while (used != bytes.size() && !trailer_.is_final()) trailer_.pass(bytes[used++]);
  input_.consume(used);

  if (!trailer_.is_final()) return fetch(1, &request_reader::on_trailer_bytes);
  return trailer_.at_end() ? next_request() : finish(boost::asio::error::broken_pipe);
}

bool request_reader::next_request() {
  request_id_.next_request();
  return read_head();
}

}  // namespace torv::http::detail
