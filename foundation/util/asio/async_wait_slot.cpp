#include "foundation/util/asio/async_wait_slot.hpp"

#include <boost/asio/error.hpp>

namespace torv::util::asio {

void async_wait_slot::async_wait(completion_handler handler) {
  std::unique_lock lock(mutex_);
  if (pending_ == 0) return waiter_.swap(handler);
  --pending_;
  lock.unlock();
  handler({});
}

void async_wait_slot::notify() {
  std::unique_lock lock(mutex_);
  const auto waiter = take(waiter_);
  if (!waiter) ++pending_;
  lock.unlock();
  if (waiter) waiter({});
}

void async_wait_slot::cancel() {
  std::unique_lock lock(mutex_);
  const auto waiter = take(waiter_);
  lock.unlock();
  if (waiter) waiter(boost::asio::error::operation_aborted);
}

}  // namespace torv::util::asio
