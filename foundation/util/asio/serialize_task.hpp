#pragma once

#include <streambuf>

#include "foundation/util/asio/no_copy_stream.hpp"
#include "foundation/util/completion_handler.hpp"
#include "foundation/util/thread/rendezvous.hpp"

namespace torv::util::asio {

/// Loads one value, whose length only the loading reveals, in place from a no-copy stream. It tries
/// on all that has arrived and, when the archive runs out of bytes, again from the start once there
/// is more. It consumes exactly the value's bytes.
///
/// The task and the stream must live until the handler is called, which may then destroy them.
class async_no_copy_serialize_task {
 public:
  /// One attempt: reads the value through a Boost.Serialization archive over the bytes given.
  using loader = boost::function<void(std::streambuf&)>;

  async_no_copy_serialize_task(abstract_async_no_copy_read_stream& stream, loader load)
      : stream_(stream), load_(std::move(load)) {}

  /// Completes with success, the stream's error or `error::serialization_error()`.
  void run(completion_handler handler);

 private:
  void fetch();
  void handle_fetch(const boost::system::error_code& ec, const const_buffers& buffers);
  bool try_to_finish();

  abstract_async_no_copy_read_stream& stream_;
  const loader load_;
  completion_handler handler_;
  std::size_t wanted_ = 1;
  thread::rendezvous fetched_;
  boost::system::error_code fetch_error_;
  const_buffers buffers_;
};

}  // namespace torv::util::asio
