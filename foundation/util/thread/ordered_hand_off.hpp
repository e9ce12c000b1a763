#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/function.hpp>

namespace torv::util::thread {

/// Passes a series of values to a sink in the order in which their places were reserved, whatever
/// the order in which, and the threads on which, they turn up.
///
/// The value at the head of the line is the leader: its thread calls the sink with it and then with
/// every follower that is ready, in a loop. Nobody waits, the sink never runs twice at once or
/// under the lock, and the stack does not grow with the length of the line. The leader's thread
/// may owe others, and a line may never run dry, so after `values_per_turn` values the loop goes on
/// in a turn of `io`'s.
template <class T>
class ordered_hand_off {
 public:
  using handler_type = boost::function<void(const T&)>;

  static constexpr unsigned values_per_turn = 64;

  ordered_hand_off(handler_type sink, boost::asio::io_context& io)
      : line_(std::make_shared<line>(std::move(sink), io)) {}

  /// The handler for the next place, to be called once. It may outlive this object.
  handler_type next() {
    const std::lock_guard lock(line_->mutex);
    const std::size_t place = line_->head + line_->places.size();
    line_->places.emplace_back();
    return [line = line_, place](const T& value) { fill(line, place, value); };
  }

 private:
  struct line {
    line(handler_type sink, boost::asio::io_context& io) : sink(std::move(sink)), io(io) {}

    const handler_type sink;
    boost::asio::io_context& io;
    std::mutex mutex;
    std::deque<std::optional<T>> places;
    std::size_t head = 0;  // the number of the first of `places`
    bool has_leader = false;
  };

  // By value: the sink may destroy the handler that holds the line.
  static void fill(std::shared_ptr<line> line, std::size_t place, const T& value) {
    std::unique_lock lock(line->mutex);
    line->places.at(place - line->head) = value;
    if (std::exchange(line->has_leader, true)) return;
    lead(std::move(line), lock);
  }

  static void lead(std::shared_ptr<line> line, std::unique_lock<std::mutex>& lock) {
    for (unsigned passed = 0; !line->places.empty() && line->places.front(); ++passed) {
      if (passed == values_per_turn) {
        lock.unlock();
        return boost::asio::post(line->io, [line] {
          std::unique_lock relock(line->mutex);
          lead(line, relock);
        });
      }
      std::optional<T> ready = std::move(line->places.front());
      line->places.pop_front();
      ++line->head;
      lock.unlock();
      line->sink(*ready);
      ready.reset();
      lock.lock();
    }
    line->has_leader = false;
  }

  std::shared_ptr<line> line_;
};

}  // namespace torv::util::thread
