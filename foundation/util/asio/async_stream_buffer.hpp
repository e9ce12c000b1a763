#pragma once

#include <atomic>

#include "foundation/util/asio/circular_stream.hpp"
#include "foundation/util/asio/no_copy_stream.hpp"
#include "foundation/util/thread/light_mutex.hpp"

namespace torv::util::asio {

/// A ring between one producer and one consumer on any threads, neither of which copies. The
/// producer prepares, fills and commits; the consumer fetches, reads and consumes.
///
/// A request that can't be served yet is parked until the other side releases enough. Handlers run
/// outside the lock, inside the call that completes them. The errors are those of a socket:
///
///   not_connected     this side has been shut
///   in_progress       the request before has not been released
///   invalid_argument  more than the capacity was asked for
///   broken_pipe       this side was shut while the request was parked
///   no_buffer_space   the ring is full and the consumer has gone
///
/// A consumer that asks for more than a finished producer has left gets the producer's reason.
class basic_async_stream_buffer final : public abstract_async_no_copy_read_stream {
 public:
  enum class side { producer = 1, consumer = 2, both = 3 };

  /// Offers all the free space, or `limit` bytes of it, once there are `at_least` bytes.
  void async_prepare(std::size_t at_least, const boost::optional<std::size_t>& limit,
                     const prepare_handler& handler);
  void commit(std::size_t count);

  std::optional<const_buffers> try_fetch(std::size_t at_least) override;
  void consume(std::size_t count) override;
  boost::optional<std::size_t> max_size() override { return basic_circular_stream::capacity; }

  /// Fails both parked requests. Returns `not_connected` when `which` was shut already.
  boost::system::error_code shutdown(side which, const boost::system::error_code& reason);

  /// Whether the producer has finished and everything has been consumed.
  bool at_end() const;
  /// The number of bytes that have been committed and not consumed. It takes no lock, and is as
  /// old as a locked look would be once the lock is released.
  std::size_t size() const { return size_.load(std::memory_order_acquire); }

 private:
  template <class Handler>
  struct side_state {
    bool shut = false;
    bool outstanding = false;
    Handler parked;
    std::size_t wanted = 0;
  };

  void async_fetch_impl(std::size_t at_least, const fetch_handler& handler) override;
  /// Completes the parked producer if there is room for it now.
  [[gnu::noinline]] void offer_to_parked_producer();
  mutable_buffers offer_space();

  mutable thread::light_mutex mutex_;
  side_state<prepare_handler> producer_;
  side_state<fetch_handler> consumer_;
  boost::optional<std::size_t> prepare_limit_;
  boost::system::error_code end_reason_;
  basic_circular_stream ring_;
  /// `ring_.size()`, written under the lock, for `size`.
  std::atomic<std::size_t> size_ = 0;
};

}  // namespace torv::util::asio
