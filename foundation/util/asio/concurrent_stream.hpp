#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>

#include "foundation/util/asio/executor.hpp"
#include "foundation/util/completion_handler.hpp"
#include "foundation/util/intrusive_count.hpp"
#include "foundation/util/thread/light_mutex.hpp"

namespace torv::util::asio {

/// Owns a socket or a TLS stream and lets any thread start operations on it. One read and one write
/// may be under way at a time. `Lock` chooses how:
///
/// - `thread::light_mutex`, for plain sockets, is held only while an operation is started.
/// Completions run
///   side by side on the I/O service, and the caller's handler must keep the stream alive.
/// - `strand_type`, for TLS, whose reads and writes share one engine: every operation, each of its
///   inner steps and its completion run on the strand, and keep the stream alive.
template <class Stream, class Lock>
class concurrent_async_stream_adapter
    : public intrusive_count<concurrent_async_stream_adapter<Stream, Lock>>,
      public enable_intrusive_shared_from_this<concurrent_async_stream_adapter<Stream, Lock>> {
  static constexpr bool uses_strand = std::is_same_v<Lock, strand_type>;

 public:
  /// Builds the stream in place, from `io` and `args`.
  template <class... Args>
  static boost::intrusive_ptr<concurrent_async_stream_adapter> create(boost::asio::io_context& io,
                                                                      Args&... args) {
    return new concurrent_async_stream_adapter(io, args...);
  }

  boost::asio::io_context& get_io_service() const { return io_; }
  /// With the two operations below, this makes it a stream for Asio's composed operations.
  using executor_type = boost::asio::io_context::executor_type;
  executor_type get_executor() const { return io_.get_executor(); }

  /// Unguarded: for setting the stream up, before other threads know of it.
  Stream& stream() { return stream_; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    start(
        [buffers](Stream& stream, auto done) { stream.async_read_some(buffers, std::move(done)); },
        std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    start(
        [buffers](Stream& stream, auto done) { stream.async_write_some(buffers, std::move(done)); },
        std::forward<Handler>(handler));
  }

  /// Any other operation: calls `operation(stream, completion)` under the lock.
  template <class Operation, class Handler>
  void start(Operation operation, Handler&& handler) {
    const auto self = this->shared_from_this();  // the completion may release all other references
    if constexpr (uses_strand) {
      boost::asio::dispatch(lock_, [self, operation, handler = std::forward<Handler>(handler)] {
        operation(self->stream_, self->strand_handler_wrapper(handler));
      });
    } else {
      const std::lock_guard lock(lock_);
      operation(stream_, std::forward<Handler>(handler));
    }
  }

  /// Ends our direction: TLS's closing exchange, or the socket's FIN. Never completes inline.
  /// Where the peer has just gone away instead of answering, only the close ends the exchange: Asio
  /// reports the end of a socket's input to one read, and lets the next one wait.
  void async_shutdown(completion_handler handler) {
    if constexpr (uses_strand) {
      boost::asio::post(lock_, [self = this->shared_from_this(), handler = std::move(handler)] {
        self->stream_.async_shutdown(self->strand_handler_wrapper(handler));
      });
    } else {
      boost::system::error_code ec;
      const std::lock_guard lock(lock_);
      stream_.shutdown(boost::asio::socket_base::shutdown_send, ec);
      boost::asio::post(io_, [handler = std::move(handler), ec] { handler(ec); });
    }
  }

  /// Closes the socket, which fails the operations under way. Never completes inline.
  void async_close(completion_handler handler) {
    if constexpr (uses_strand) {
      boost::asio::post(lock_, [self = this->shared_from_this(), handler = std::move(handler)] {
        boost::system::error_code ec;
        self->stream_.lowest_layer().close(ec);
        handler(ec);
      });
    } else {
      boost::system::error_code ec;
      close(ec);
      boost::asio::post(io_, [handler = std::move(handler), ec] { handler(ec); });
    }
  }

  /// Reads what has arrived by now, or fails with `would_block`, as it always does but for a plain
  /// socket in non-blocking mode.
  template <class Buffers>
  std::size_t try_read_some(const Buffers& buffers, boost::system::error_code& ec) {
    if constexpr (!uses_strand) {
      const std::lock_guard lock(lock_);
      if (stream_.non_blocking()) return stream_.read_some(buffers, ec);
    }
    ec = boost::asio::error::would_block;
    return 0;
  }

  /// For plain sockets only, in non-blocking mode: writes what the socket takes right now.
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    const std::lock_guard lock(lock_);
    return stream_.write_some(buffers, ec);
  }

  /// For plain sockets only: ends both directions, whatever the peer does. A read under way, and
  /// every one after, takes what has arrived and then meets the end of the input; a write under
  /// way, and every one after, fails.
  void hang_up(boost::system::error_code& ec) {
    const std::lock_guard lock(lock_);
    stream_.shutdown(boost::asio::socket_base::shutdown_both, ec);
  }

  /// For plain sockets only.
  void close(boost::system::error_code& ec) {
    const std::lock_guard lock(lock_);
    stream_.close(ec);
  }

 private:
  template <class... Args>
  explicit concurrent_async_stream_adapter(boost::asio::io_context& io, Args&... args)
      : io_(io), stream_(io, args...), lock_(make_lock(io)) {}

  static Lock make_lock(boost::asio::io_context& io) {
    if constexpr (uses_strand) {
      return Lock(io.get_executor());
    } else {
      return Lock();
    }
  }

  /// Ties an operation's steps to the strand. It also hides the handler's allocator, since the
  /// steps of a read and of a write allocate on each other's behalf.
  template <class Handler>
  auto strand_handler_wrapper(Handler handler) {
    return boost::asio::bind_executor(
        lock_, [self = this->shared_from_this(), handler = std::move(handler)](
                   const auto&... results) mutable { handler(results...); });
  }

  boost::asio::io_context& io_;
  Stream stream_;
  Lock lock_;
};

}  // namespace torv::util::asio
