/*
 * Keeps a scope's threads in a list behind a mutex, shared by the scope and its contexts, so a
 * context that outlives the scope finds it inactive instead of dangling. Spawning adds to the
 * list; the scope's destructor joins until the list stays empty, then closes it.
 */
#include "foundation/util/thread/async_thread.hpp"

#include <atomic>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "foundation/util/thread/scoped_thread.hpp"

namespace torv::util::thread {

class detail::async_thread_context_impl {
 public:
  explicit async_thread_context_impl(std::string name) : name_(std::move(name)) {}

  bool is_active() {
    const std::lock_guard lock(mutex_);
    return active_;
  }

  bool try_spawn(boost::function<void()> body) {
    const std::lock_guard lock(mutex_);
    if (!active_) return false;
    // Erasing joins, but briefly: finished is the last thing a thread sets.
    threads_.remove_if([](const member& thread) { return thread.finished.load(); });
    threads_.emplace_back(std::move(body), name_);
    return true;
  }

  /// The threads that are waited for may still start others.
  void join_all() {
    std::unique_lock lock(mutex_);
    while (!threads_.empty()) {
      std::list<member> joining;
      joining.swap(threads_);
      lock.unlock();
      // Joins without the lock, since a running body may need it to spawn; the loop then picks up
      // what was added meanwhile.
      joining.clear();
      lock.lock();
    }
    // Still under the lock that saw the list empty, so no thread slips in between.
    active_ = false;
  }

 private:
  struct member {
    member(boost::function<void()> body, const std::string& name)
        : thread([this, &name, body = std::move(body)]() mutable {
            set_current_thread_name(name);
            body();
            body.clear();  // what it holds may take the scope's lock as it dies
            finished = true;
          }) {}

    // Declared before the thread, so it exists before the thread starts and until it is joined.
    std::atomic<bool> finished{false};
    std::jthread thread;
  };

  const std::string name_;
  std::mutex mutex_;
  bool active_ = true;
  std::list<member> threads_;
};

bool async_thread_context::is_active() const { return impl_ && impl_->is_active(); }

void async_thread_context::spawn(boost::function<void()> body) const {
  if (!impl_ || !impl_->try_spawn(std::move(body))) {
    throw std::logic_error("the thread scope has ended");
  }
}

async_thread_scope::async_thread_scope(std::string name) {
  context_.impl_ = std::make_shared<detail::async_thread_context_impl>(std::move(name));
}

async_thread_scope::~async_thread_scope() { context_.impl_->join_all(); }

}  // namespace torv::util::thread
