#pragma once

#include <deque>
#include <mutex>
#include <utility>

#include "foundation/util/completion_handler.hpp"

namespace torv::util::thread {

/// A queue with any number of producers and one consumer, who waits by leaving a handler. The
/// handler runs outside the lock, on the thread of whichever call came second.
template <class T>
class async_mpsc {
 public:
  using handler_type = boost::function<void(const boost::system::error_code&, const T&)>;

  void push(T item) {
    std::unique_lock lock(mutex_);
    if (!consumer_) return items_.push_back(std::move(item));
    const auto consumer = take(consumer_);
    lock.unlock();
    consumer({}, item);
  }

  void async_pop(handler_type handler) {
    std::unique_lock lock(mutex_);
    if (items_.empty()) {
      consumer_ = std::move(handler);
      return;
    }
    const T item = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    handler({}, item);
  }

 private:
  std::mutex mutex_;
  handler_type consumer_;
  std::deque<T> items_;
};

}  // namespace torv::util::thread
