#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/function.hpp>

#include "foundation/util/asio/no_copy_stream.hpp"
#include "foundation/util/completion_handler.hpp"
#include "foundation/util/thread/rendezvous.hpp"

namespace torv::util::asio {

/// What one attempt to load a value from the bytes at hand found.
struct load_outcome {
  enum class verdict : std::uint8_t { loaded, needs_more, malformed };

  static load_outcome loaded(std::size_t used) { return {verdict::loaded, used}; }
  static load_outcome needs_more(std::size_t fewest) { return {verdict::needs_more, fewest}; }
  static load_outcome malformed(const char* complaint) {
    return {verdict::malformed, 0, complaint};
  }

  verdict what;
  /// Loaded: the bytes that the value took. Needs more: the fewest that it can take, more than
  /// there were.
  std::size_t size = 0;
  /// Malformed: what was wrong.
  const char* complaint = nullptr;
};

/// Loads one serialized value, whose length only the loading reveals, in place from a no-copy
/// stream. It tries on all that has arrived and, when the bytes run out, again from the start once
/// there is one more. It consumes exactly the value's bytes.
///
/// The task and the stream must live until the handler is called, which may then destroy them.
class async_no_copy_serialize_task {
 public:
  /// One attempt over the bytes that have arrived, which may lie in several pieces.
  using attempt = boost::function<load_outcome(const const_buffers&)>;

  explicit async_no_copy_serialize_task(abstract_async_no_copy_read_stream& stream)
      : stream_(stream) {}

  /// Completes with success, the stream's error or `error::serialization_error()`.
  void run(const attempt& load, const completion_handler& handler);

 private:
  void fetch();
  void handle_fetch(const boost::system::error_code& ec, const const_buffers& buffers);
  bool try_to_finish();

  abstract_async_no_copy_read_stream& stream_;
  attempt load_;
  completion_handler handler_;
  std::size_t wanted_ = 1;
  thread::rendezvous fetched_;
  boost::system::error_code fetch_error_;
  const_buffers buffers_;
};

}  // namespace torv::util::asio
