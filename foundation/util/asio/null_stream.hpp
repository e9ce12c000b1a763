#pragma once

#include <array>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "foundation/util/asio/no_copy_stream.hpp"

namespace torv::util::asio {

/// Swallows whatever a transfer task moves into it, as either of its two sides.
class null_stream {
 public:
  explicit null_stream(boost::asio::io_context& io) : io_(io) {}

  boost::asio::io_context& get_io_service() const { return io_; }

  /// Takes everything, one turn of the I/O service later.
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler handler) {
    boost::asio::post(io_, [handler = std::move(handler), size = buffer_size(buffers)]() mutable {
      handler(boost::system::error_code(), size);
    });
  }

  /// Offers its scratch area, at once.
  void async_prepare(std::size_t, const boost::optional<std::size_t>&,
                     const prepare_handler& handler) {
    handler({}, {boost::asio::buffer(scratch_)});
  }
  void commit(std::size_t) {}

 private:
  boost::asio::io_context& io_;
  std::array<char, 512> scratch_{};
};

}  // namespace torv::util::asio
