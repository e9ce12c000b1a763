#pragma once

#include <utility>

#include <netinet/tcp.h>

#include "foundation/http/connection_stream.hpp"
#include "foundation/util/asio/concurrent_stream.hpp"

namespace torv::http::detail {

/// The operations that are spelt alike for both kinds of stream.
template <class Stream, class Lock>
class basic_connection_stream : public connection_stream {
 public:
  boost::asio::io_context& get_io_service() const final { return adapter_->get_io_service(); }

  void async_read_some(const util::asio::mutable_buffers& buffers,
                       util::asio::transfer_handler handler) override {
    adapter_->async_read_some(buffers, std::move(handler));
  }

  std::size_t try_read_some(const util::asio::mutable_buffers& buffers,
                            boost::system::error_code& ec) final {
    return adapter_->try_read_some(buffers, ec);
  }

  void async_write_some(const util::asio::const_buffers& buffers,
                        util::asio::transfer_handler handler) override {
    adapter_->async_write_some(buffers, std::move(handler));
  }

  void gather_packets(bool on) final {
    const auto set_cork = [cork = int{on}](Stream& stream, const auto&) {
      ::setsockopt(stream.lowest_layer().native_handle(), IPPROTO_TCP, TCP_CORK, &cork,
                   sizeof cork);
    };
    adapter_->start(set_cork, [] {});
  }

  void async_close(util::completion_handler handler) final {
    adapter_->async_close(std::move(handler));
  }

 protected:
  using adapter_type = util::asio::concurrent_async_stream_adapter<Stream, Lock>;

  explicit basic_connection_stream(boost::asio::io_context& io, auto&... args)
      : adapter_(adapter_type::create(io, args...)) {}

  const boost::intrusive_ptr<adapter_type> adapter_;
};

}  // namespace torv::http::detail
