#pragma once

#include <memory>
#include <string>

#include <boost/function.hpp>

namespace torv::util::thread {

namespace detail {
class async_thread_context_impl;
}

/// A handle through which any thread may start threads in an `async_thread_scope`.
class async_thread_context {
 public:
  /// Belongs to no scope.
  async_thread_context() = default;

  /// Whether its scope exists and still takes threads.
  bool is_active() const;

  /// Runs `body` on a new thread, which the scope waits for. `body` must not throw. Throws
  /// `std::logic_error` when the context is not active.
  void spawn(boost::function<void()> body) const;

 private:
  friend class async_thread_scope;
  std::shared_ptr<detail::async_thread_context_impl> impl_;
};

/// Owns threads that end by themselves and may outlive whoever started them, such as the watcher of
/// a child process. The destructor waits for all of them.
class async_thread_scope {
 public:
  explicit async_thread_scope(std::string name);
  async_thread_scope(const async_thread_scope&) = delete;
  async_thread_scope& operator=(const async_thread_scope&) = delete;
  ~async_thread_scope();

  const async_thread_context& context() const { return context_; }

 private:
  async_thread_context context_;
};

}  // namespace torv::util::thread
