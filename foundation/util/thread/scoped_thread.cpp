/*
 * Wraps threads whose start is separate from their construction, with a mutex guarding the handle
 * between start and destruction; a pool starts its members in order.
 */
#include "foundation/util/thread/scoped_thread.hpp"

#include <pthread.h>

namespace torv::util::thread {

scoped_thread::scoped_thread(boost::function<void()> body, std::string name)
    : body_(std::move(body)), name_(std::move(name)) {}

scoped_thread::~scoped_thread() {
  std::unique_lock lock(mutex_);
  std::thread thread = std::move(thread_);
  lock.unlock();
  if (thread.joinable()) thread.join();
}

void scoped_thread::start() {
  const std::lock_guard lock(mutex_);
  // A thread whose body has returned stays joinable until joined, so a late second call starts
  // nothing.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    set_current_thread_name(name_);
    body_();
  });
}

scoped_thread_pool::scoped_thread_pool(unsigned long size, const boost::function<void()>& body,
                                       const std::string& name) {
  for (unsigned long i = 0; i < size; ++i) {
    threads_.emplace_back(body, name + " (thread " + std::to_string(i) + ")");
  }
}

void scoped_thread_pool::start() {
  for (scoped_thread& thread : threads_) thread.start();
}

void set_current_thread_name(const std::string& name) {
  // Linux refuses names over 16 bytes, terminator included, so a longer one is cut rather than
  // lost.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace torv::util::thread
