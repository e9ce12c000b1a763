#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <boost/function.hpp>

namespace torv::util::thread {

/// A named thread that is made ready first and started later. The destructor waits for it.
///
/// It may be started from another thread than the one that destroys it.
class scoped_thread {
 public:
  scoped_thread(boost::function<void()> body, std::string name);
  ~scoped_thread();

  /// Only the first call starts it.
  void start();
  const std::string& name() const { return name_; }

 private:
  boost::function<void()> body_;
  const std::string name_;
  std::mutex mutex_;
  std::thread thread_;
};

/// `size` threads with the same body, named "NAME (thread 0)" and so on.
class scoped_thread_pool {
 public:
  scoped_thread_pool(unsigned long size, const boost::function<void()>& body,
                     const std::string& name);

  void start();
  const std::deque<scoped_thread>& threads() const { return threads_; }

 private:
  std::deque<scoped_thread> threads_;
};

/// Names the calling thread for debuggers and `top`, which show the first 15 bytes.
void set_current_thread_name(const std::string& name);

}  // namespace torv::util::thread
