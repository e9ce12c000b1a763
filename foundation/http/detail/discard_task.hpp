#pragma once

#include <optional>
#include <utility>

#include "foundation/util/asio/null_stream.hpp"
#include "foundation/util/asio/transfer_task.hpp"

namespace torv::http::detail {

/// Reads streams to their end, one after another, and drops what it reads.
class discard_task {
 public:
  explicit discard_task(boost::asio::io_context& io) : sink_(io) {}

  /// Completes, possibly inside the call, with the error that ended the stream.
  void run(util::asio::abstract_async_no_copy_read_stream& stream,
           util::completion_handler handler) {
    transfer_.emplace(sink_, stream).run(std::move(handler));
  }

 private:
  util::asio::null_stream sink_;
  std::optional<util::asio::write_task<util::asio::null_stream>> transfer_;
};

}  // namespace torv::http::detail
