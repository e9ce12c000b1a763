/*
 * Takes responses from the chain one at a time, writes head and body to the stream, and retires
 * each before it asks for the next. The steps go from pop through on_popped to write, or to
 * discard once sending is over, and by way of retire back to pop; a null response leads to finish.
 * on_silent_ doubles as the state: responses are sent only while it is set.
 */
#include "foundation/http/detail/response_writer.hpp"

#include "foundation/http/chunked_response.hpp"
#include "foundation/util/asio/circular_stream.hpp"

namespace torv::http::detail {
namespace {

namespace errors = boost::asio::error;

// status_code() throws for a response that is not to be sent. It still has to be retired, since it
// holds a place in the chain.
bool is_skip(response& candidate) {
  try {
    candidate.status_code();
    return false;
  } catch (const skip_response_exception&) {
    return true;
  }
}

}  // namespace

void response_writer::run(util::completion_handler on_silent,
                          util::completion_handler on_finished) {
  on_silent_ = std::move(on_silent);
  on_finished_ = std::move(on_finished);
  responses_.set_writer([this](response_ptr next) {
    current_ = std::move(next);
    steps_.resume();
  });
  steps_.run(&response_writer::pop);
}

void response_writer::resume(const boost::system::error_code& ec) {
  step_error_ = ec;
  steps_.resume();
}

bool response_writer::pop() {
  // Set before the call, because async_pop() may deliver a response, and so resume, before it
  // returns.
  steps_.then(&response_writer::on_popped);
  responses_.async_pop();
  return true;
}

bool response_writer::on_popped() {
  if (!current_) return finish();
  if (is_skip(*current_)) return retire();
  // With the limit at 3, response 3 can still be written, while 4 is behind it and is only read to
  // its end.
  if (responses_.current_is_behind_last()) fall_silent(errors::eof);
  return on_silent_ ? write() : discard();
}

bool response_writer::write() {
  const persistence connection = decide_persistence();
  // Comes before frame_body(), which depends on head_overflowed_ and may wrap current_.
  head_overflowed_ = !head_.build(*current_, connection);
  message_.aim(head_.bytes(), frame_body(connection));
  // A long body comes in many pieces, and each packet costs both ends a wake-up.
  gathering_ =
      length_announced_ && limited_.remaining() > util::asio::basic_circular_stream::capacity;
  if (gathering_) stream_.gather_packets(true);
  steps_.then(&response_writer::on_written);
  transfer_.run([this](const auto& ec) { resume(ec); });
  return true;
}

persistence response_writer::decide_persistence() {
  const unsigned status = current_->status_code();
  if (status == 100 || status == 101) return persistence::unstated;
  if (current_->connection_disposition() == disposition::close) responses_.close_after_current();
  return responses_.current_is_last() ? persistence::close : persistence::keep_alive;
}

/// Exactly the bytes that the head announces.
util::asio::abstract_async_no_copy_read_stream& response_writer::frame_body(
    persistence connection) {
  // The head of a 500 that takes the place of one too long announces no body.
  const boost::optional<std::size_t> length = head_overflowed_ ? 0 : current_->content_length();
  length_announced_ = length.has_value();
  if (length) {
    limited_.aim(*current_, *length);
    return limited_;
  }
  // Matches the Transfer-Encoding line that the head gets under the same condition. A body without
  // a length on a closing connection goes out bare.
  if (connection == persistence::keep_alive) {
    current_ = util::make_intrusive<chunked_response>(current_);
  }
  return *current_;
}

bool response_writer::on_written() {
  if (gathering_) stream_.gather_packets(false);
  if (socket_failed() || head_overflowed_) {
    fall_silent(step_error_);
    return discard();
  }

  // After a body that ends short the client would take the next response for the rest of it.
  const bool body_failed =
      step_error_ != errors::eof || (length_announced_ && limited_.remaining() != 0);
  // The transfer reports eof for a body read to its end, so another code is a failure. With 10
  // bytes announced and 7 sent, eof alone would look like success; the 3 remaining tell.
  if (body_failed) fall_silent(step_error_);
  if (current_->connection_disposition() == disposition::close) fall_silent({});
  return retire();
}

bool response_writer::discard() {
  steps_.then(&response_writer::retire);
  discard_.run(*current_, [this](const auto& ec) { resume(ec); });
  return true;
}

bool response_writer::retire() {
  current_.reset();
  // Must precede pop(), which finds the next place by the count raised here.
  responses_.retire_current();
  return pop();
}

bool response_writer::finish() {
  fall_silent({});
  util::take(on_finished_)(boost::system::error_code(error_));
  return false;
}

void response_writer::fall_silent(const boost::system::error_code& reason) {
  // The first reason stands; later calls do nothing.
  if (!on_silent_) return;
  error_ = reason;
  responses_.close_after_current();
  util::take(on_silent_)(reason);
}

}  // namespace torv::http::detail
