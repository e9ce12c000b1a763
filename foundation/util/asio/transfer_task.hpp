#pragma once

#include <atomic>
#include <optional>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "foundation/util/asio/executor.hpp"
#include "foundation/util/asio/no_copy_stream.hpp"
#include "foundation/util/completion_handler.hpp"
#include "foundation/util/static_buffer_allocator.hpp"
#include "foundation/util/thread/rendezvous.hpp"

namespace torv::util::asio {

// The copying side of a transfer: a stream that reads into, or writes from, buffers it is given.
// `flowing` says that the copy before, in this same turn, used its buffers up.

template <class Stream>
struct async_read_stream_model {
  using stream_type = Stream;
  static void copy(Stream& stream, const mutable_buffers& buffers, bool flowing, auto handler) {
    // Then more has probably arrived, and taking it at once saves a turn of the I/O service.
    if (flowing) {
      boost::system::error_code ec;
      const std::size_t count = stream.try_read_some(buffers, ec);
      if (ec != boost::asio::error::would_block) return handler(ec, count);
    }
    stream.async_read_some(buffers, handler);
  }
};

template <class Stream>
struct async_write_stream_model {
  using stream_type = Stream;
  static void copy(Stream& stream, const const_buffers& buffers, bool /*flowing*/, auto handler) {
    stream.async_write_some(buffers, handler);
  }
};

// The no-copy side: a stream that lends its own bytes, or its own free space.

struct async_no_copy_read_stream_model {
  using stream_type = abstract_async_no_copy_read_stream;
  using buffers_type = const_buffers;
  static void fetch(stream_type& stream, auto handler) { stream.async_fetch(1, handler); }
  static void release(stream_type& stream, std::size_t count) { stream.consume(count); }
  static bool exhausted(stream_type& stream) { return stream.exhausted(); }
};

template <class Stream>
struct async_no_copy_write_stream_model {
  using stream_type = Stream;
  using buffers_type = mutable_buffers;
  static void fetch(Stream& stream, auto handler) { stream.async_prepare(1, boost::none, handler); }
  static void release(Stream& stream, std::size_t count) { stream.commit(count); }
  /// A sink that has gone says so only when asked for room.
  static bool exhausted(Stream& /*stream*/) { return false; }
};

/// Which side a transfer is waiting for and, once it has ended, which side ended it.
enum class transfer_state { not_started, fetching, copying };

/// The pump between two streams: it borrows buffers from the no-copy side, has the copying side
/// read into them or write them once, releases what was moved, and repeats. It copies no byte.
///
/// A transfer never succeeds: it ends with the first error of either side, the end of the data
/// among them. Its steps run one at a time, on whatever thread completes the one before, and steps
/// that complete inline are a loop, not a recursion. A long run of those goes on in a later turn
/// of the I/O service, since the caller may hold a strand. The task and both streams must live
/// until the handler is called, which may then destroy them, or run the task again.
template <class Model, class NoCopyModel>
class async_transfer_task {
 public:
  async_transfer_task(typename Model::stream_type& copying,
                      typename NoCopyModel::stream_type& no_copy)
      : copying_(copying), no_copy_(no_copy) {}

  void run(completion_handler handler) {
    work_.emplace(copying_.get_io_service().get_executor());
    put(handler_, std::move(handler));
    state_ = transfer_state::not_started;
    pump();
  }

  /// From any thread: ends the transfer with `operation_aborted` once the current step is over.
  void request_stop() { stop_requested_ = true; }

  transfer_state state() const { return state_; }
  /// The outcome of the last step, which a stop does not hide.
  const boost::system::error_code& last_error() const { return last_error_; }

 private:
  using buffers_type = typename NoCopyModel::buffers_type;
  using arena_type = static_buffer_allocator<640>;

  static constexpr unsigned steps_per_turn = 128;

  /// The handler of either step. One pointer wide, so a `boost::function` holds it in place, and a
  /// socket operation that carries it lives in the task's arena.
  struct continuation {
    using allocator_type = arena_allocator<void*, arena_type>;
    allocator_type get_allocator() const noexcept { return allocator_type(task->arena_); }

    void operator()(const boost::system::error_code& ec, const buffers_type& buffers) const {
      task->buffers_ = buffers;
      task->resume(ec);
    }
    void operator()(const boost::system::error_code& ec, std::size_t moved) const {
      task->moved_ = moved;
      task->resume(ec);
    }

    async_transfer_task* task;
  };

  void resume(const boost::system::error_code& ec) {
    last_error_ = ec;
    if (step_.arrive()) pump();
  }

  void pump() {
    unsigned steps = 0;
    bool flowing = false;
    do {
      if (++steps > steps_per_turn) {
        return boost::asio::post(work_->get_executor(), [this] { pump(); });
      }
      if (state_ == transfer_state::copying) flowing = moved_ == boost::asio::buffer_size(buffers_);
      const bool started =
          state_ == transfer_state::fetching ? start_transfer(flowing) : start_fetch();
      if (!started) return;
    } while (step_.arrive());
  }

  // The two steps. Each looks at the outcome of the other, and returns false if the task has ended.

  bool start_fetch() {
    if (state_ == transfer_state::copying) {
      NoCopyModel::release(no_copy_, moved_);
      if (stop_requested_) return complete(boost::asio::error::operation_aborted);
      if (last_error_) return complete(last_error_);
    }
    state_ = transfer_state::fetching;
    // Its fetch would only meet the end, a round later: as for a body that is whole in memory.
    if (NoCopyModel::exhausted(no_copy_)) {
      last_error_ = boost::asio::error::eof;
      return complete(last_error_);
    }
    NoCopyModel::fetch(no_copy_, continuation{this});
    return true;
  }

  bool start_transfer(bool flowing) {
    if (stop_requested_) {
      if (!last_error_) NoCopyModel::release(no_copy_, 0);
      return complete(boost::asio::error::operation_aborted);
    }
    if (last_error_) return complete(last_error_);
    state_ = transfer_state::copying;
    Model::copy(copying_, buffers_, flowing, continuation{this});
    return true;
  }

  bool complete(boost::system::error_code ec) {
    // The work ends after the handler, which may still have something to queue.
    const work_guard work = std::move(*work_);
    take(handler_)(ec);
    return false;
  }

  typename Model::stream_type& copying_;
  typename NoCopyModel::stream_type& no_copy_;
  std::optional<work_guard> work_;
  completion_handler handler_;
  std::atomic<bool> stop_requested_{false};
  thread::rendezvous step_;
  transfer_state state_ = transfer_state::not_started;
  boost::system::error_code last_error_;
  buffers_type buffers_;
  std::size_t moved_ = 0;
  arena_type arena_;
};

/// Reads `Stream` into the free space of `Sink`.
template <class Stream, class Sink>
using read_task =
    async_transfer_task<async_read_stream_model<Stream>, async_no_copy_write_stream_model<Sink>>;

/// Writes a no-copy read stream to `Stream`.
template <class Stream>
using write_task =
    async_transfer_task<async_write_stream_model<Stream>, async_no_copy_read_stream_model>;

}  // namespace torv::util::asio
