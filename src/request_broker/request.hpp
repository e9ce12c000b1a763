#pragma once

#include <cstdint>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/optional.hpp>

#include "foundation/util/asio/no_copy_stream.hpp"
#include "foundation/util/completion_handler.hpp"
#include "src/request_broker/handle_count.hpp"

namespace torv::master::request_broker {

/// Where the body of a started call goes. It keeps the worker leased, and dropping it before the
/// body is complete aborts the call.
///
/// One operation at a time, and the caller holds it until that has completed: on any thread,
/// possibly inside the call. Any operation after `abort` ends the process.
class Request : public handle_count<Request> {
 public:
  using const_buffers_type = util::asio::const_buffers;
  using write_handler_type = util::asio::transfer_handler;
  using abort_handler_type = util::completion_handler;

  virtual ~Request() = default;

  virtual boost::asio::io_context& get_io_service() = 0;
  /// The worker's token, where it has told one.
  virtual boost::optional<std::uint64_t> get_worker_id() = 0;

  /// Writes the first four buffers. More than is left of the announced size fails, and nothing is
  /// written.
  template <class Buffers>
  void async_write_some(const Buffers& buffers, const write_handler_type& handler) {
    const_buffers_type first_four;
    first_four.fill_from(boost::asio::buffer_sequence_begin(buffers),
                         boost::asio::buffer_sequence_end(buffers));
    async_write_some_impl(first_four, handler);
  }

  /// Gives up on the rest of the body. The response handler is still called.
  void abort(const abort_handler_type& handler) { abort_impl(handler); }

 protected:
  virtual void async_write_some_impl(const const_buffers_type& buffers,
                                     const write_handler_type& handler) = 0;
  virtual void abort_impl(const abort_handler_type& handler) = 0;
};

}  // namespace torv::master::request_broker
