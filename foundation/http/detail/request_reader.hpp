#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include "foundation/http/detail/chunked_stream_decoder.hpp"
#include "foundation/http/detail/discard_task.hpp"
#include "foundation/http/detail/framing.hpp"
#include "foundation/http/detail/response_chain.hpp"
#include "foundation/http/detail/step_loop.hpp"
#include "foundation/http/dispatcher/stage.hpp"
#include "foundation/util/asio/async_stream_buffer.hpp"
#include "foundation/util/asio/limiting_stream.hpp"

namespace torv::http::detail {

/// Turns the bytes of a connection into requests: reads a head, runs it through the dispatcher
/// chain, waits for the body to come back, skips what is left of it, and starts over.
///
/// It does one thing at a time, on any thread. All that it is given must outlive it.
class request_reader {
 public:
  request_reader(const connection_info& connection, dispatcher::stage_ptr chain,
                 const service::work_id_type& first_id,
                 util::asio::basic_async_stream_buffer& input, response_chain& responses);

  /// Completes, after it has put the end marker into the responses, with success where a request
  /// ended the connection and otherwise with the input's error.
  void run(util::completion_handler handler);

  /// From any thread. A reader that is waiting for bytes ends once its input is shut as well.
  void request_stop();

 private:
  friend body_guard;
  friend request_context;

  using step = step_loop<request_reader>::step;

  bool fetch(std::size_t at_least, step next);
  bool finish(boost::system::error_code ec);

  bool read_head();
  bool on_head_bytes();
  bool handle_head(std::string_view bytes);
  bool refuse(unsigned status, std::string_view message);
  bool dispatch();
  bool skip_body();
  bool on_body_skipped();
  bool on_trailer_bytes();
  bool next_request();

  response_ptr call_chain(request_context& request, const ResponseHandler& handler);
  response_ptr make_logged_error(unsigned status, std::string_view message) const;
  body_guard take_body();
  util::asio::abstract_async_no_copy_read_stream& body();
  bool body_at_end() const;

  const connection_info& connection_;
  const dispatcher::stage_ptr chain_;
  util::asio::basic_async_stream_buffer& input_;
  response_chain& responses_;
  util::completion_handler handler_;
  std::atomic<bool> stopped_{false};

  step_loop<request_reader> steps_;
  boost::system::error_code step_error_;
  util::asio::const_buffers fetched_;

  // The current request.
  service::work_id_type request_id_;
  /// Kept from one request to the next, since a new one would clear all its room.
  request_head head_;
  std::size_t head_length_ = 0;
  request_framing framing_;
  bool body_taken_ = false;
  std::optional<util::asio::limiting_async_no_copy_read_stream> limited_;
  std::optional<chunked_stream_decoder> decoder_;
  trailer_position trailer_;
  discard_task drain_;
};

}  // namespace torv::http::detail
