#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <utility>

#include "foundation/http/response.hpp"
#include "foundation/util/asio/async_wait_slot.hpp"
#include "foundation/util/thread/rendezvous.hpp"

namespace torv::http::detail {

/// All that a connection's reader and writer share: the responses, in the order of their requests,
/// and the index of the last one to be sent. Responses are numbered from 0, interim ones included.
///
/// Each response has a place, which the reader reserves and the writer asks for in turn; whichever
/// of the handler and the writer comes second to a place carries on with the writer. So the order
/// needs no lock and no queue, and the writer may run inside the call of any handler, on any
/// thread. The reader and the writer may run on different threads, and each may run inside the
/// other's call.
class response_chain {
 public:
  using pop_handler = boost::function<void(response_ptr)>;

  /// The reader pauses at this many responses that have a place and have not been sent.
  static constexpr std::uint64_t max_unsent = 64;

  // For the reader.

  /// Takes the next place. A null response marks the end. The handler refers to this chain, which
  /// a connection keeps until every place has been filled.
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

  /// Once, before the first pop: what takes each response in turn.
  void set_writer(pop_handler writer) { writer_ = std::move(writer); }
  /// Hands the next response to the writer once it is there: inside this call, or inside the call
  /// of the handler that fills its place.
  void async_pop();
  void close_after_current() { close_after(sent_); }
  bool current_is_last() const { return sent_ >= last_; }
  bool current_is_behind_last() const { return sent_ > last_; }
  /// The current response has been sent or discarded.
  void retire_current();

  /// From any thread: ends a wait for room, or else the next one.
  void wake_reader() { room_.notify(); }

 private:
  static constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

  struct place {
    response_ptr response;
    /// Of the response and the writer that waits for it.
    util::thread::rendezvous filled;
  };

  /// Beyond the unsent ones, a request may reserve an interim place, and the end one more. A place
  /// is used again only once its response has been retired.
  static constexpr std::uint64_t places = 2 * max_unsent;

  void fill(std::uint64_t index, const response_ptr& response);
  void deliver(place& ready);

  /// An earlier limit stands.
  void close_after(std::uint64_t index);

  std::array<place, places> places_;
  pop_handler writer_;
  util::asio::async_wait_slot room_;
  std::atomic<std::uint64_t> reserved_{0};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> last_{no_limit};
  std::atomic<bool> lingers_{true};
};

}  // namespace torv::http::detail
