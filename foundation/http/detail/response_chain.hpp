#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "foundation/http/response.hpp"
#include "foundation/util/asio/async_wait_slot.hpp"
#include "foundation/util/thread/async_mpsc.hpp"
#include "foundation/util/thread/ordered_hand_off.hpp"

namespace torv::http::detail {

/// All that a connection's reader and writer share: the responses, in the order of their requests,
/// and the index of the last one to be sent. Responses are numbered from 0, interim ones included.
///
/// The reader and the writer may run on different threads, and each may run inside the other's
/// call.
class response_chain {
 public:
  using queue_type = util::thread::async_mpsc<response_ptr>;

  /// Where the responses go on when the thread that hands one over has passed on many.
  explicit response_chain(boost::asio::io_context& io)
      : order_([this](const response_ptr& next) { queue_.push(next); }, io) {}

  /// The reader pauses at this many responses that have a place and have not been sent.
  static constexpr std::uint64_t max_unsent = 64;

  // For the reader.

  /// Takes the next place. A null response marks the end.
  ResponseHandler make_response_handler();
  bool is_full() const { return reserved_ - sent_ >= max_unsent; }
  /// May also complete while the chain is still full.
  void async_wait_for_room(util::completion_handler handler);
  void close_after_newest() { close_after(reserved_ - 1); }
  bool is_closing() const { return last_ != no_limit; }
  /// After the last response the connection does not wait for the peer to hang up.
  void forgo_lingering() { lingers_ = false; }
  bool lingers() const { return lingers_; }

  // For the writer. The current response is the one that was popped last.

  void async_pop(queue_type::handler_type handler) { queue_.async_pop(std::move(handler)); }
  void close_after_current() { close_after(sent_); }
  bool current_is_last() const { return sent_ >= last_; }
  bool current_is_behind_last() const { return sent_ > last_; }
  /// The current response has been sent or discarded.
  void retire_current();

  /// From any thread: ends a wait for room, or else the next one.
  void wake_reader() { room_.notify(); }

 private:
  static constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

  /// An earlier limit stands.
  void close_after(std::uint64_t index);

  queue_type queue_;
  util::thread::ordered_hand_off<response_ptr> order_;
  util::asio::async_wait_slot room_;
  std::atomic<std::uint64_t> reserved_{0};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> last_{no_limit};
  std::atomic<bool> lingers_{true};
};

}  // namespace torv::http::detail
