#pragma once

#include "foundation/http/connection_stream.hpp"
#include "foundation/http/detail/discard_task.hpp"
#include "foundation/http/detail/response_chain.hpp"
#include "foundation/http/detail/response_head.hpp"
#include "foundation/http/detail/step_loop.hpp"
#include "foundation/util/asio/cons_stream.hpp"
#include "foundation/util/asio/limiting_stream.hpp"

namespace torv::http::detail {

/// Sends a connection's responses in order. Once it can or may send no more it still reads every
/// body to its end, so that whoever produces them finishes normally.
///
/// Like the reader it does one thing at a time, on any thread.
class response_writer {
 public:
  response_writer(connection_stream& stream, response_chain& responses)
      : stream_(stream),
        responses_(responses),
        steps_(*this, stream.get_io_service()),
        discard_(stream.get_io_service()) {}

  /// Both are called once, with the reason why sending ended: `on_silent` as soon as nothing more
  /// will be sent, `on_finished` at the end marker.
  void run(util::completion_handler on_silent, util::completion_handler on_finished);

  /// Whether it fell silent because the socket failed a write, after which nothing reaches the
  /// peer. Read it in `on_silent` or later.
  bool socket_failed() const { return transfer_.state() == util::asio::transfer_state::copying; }

 private:
  void resume(const boost::system::error_code& ec);

  bool pop();
  bool on_popped();
  bool write();
  bool on_written();
  bool discard();
  bool retire();
  bool finish();

  persistence decide_persistence();
  util::asio::abstract_async_no_copy_read_stream& frame_body(persistence connection);
  void fall_silent(const boost::system::error_code& reason);

  connection_stream& stream_;
  response_chain& responses_;
  util::completion_handler on_silent_;  // empty once called
  util::completion_handler on_finished_;
  boost::system::error_code error_;

  step_loop<response_writer> steps_;
  boost::system::error_code step_error_;

  response_ptr current_;
  bool head_overflowed_ = false;
  bool gathering_ = false;
  // Aimed anew at each response.
  bool length_announced_ = false;  // and `limited_` keeps the body to it
  util::asio::limiting_async_no_copy_read_stream limited_;
  util::asio::async_no_copy_cons_read_stream message_;
  util::asio::write_task<connection_stream> transfer_{stream_, message_};
  discard_task discard_;
  response_head head_;
};

}  // namespace torv::http::detail
