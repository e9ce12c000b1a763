#pragma once

#include <atomic>
#include <optional>

#include "foundation/util/asio/executor.hpp"
#include "foundation/util/completion_handler.hpp"

namespace torv::util::asio {

/// The base of a task that runs sub-tasks side by side, hears of their ends on one strand, and
/// reports once, with the first error, when the last of them is over.
///
/// It holds no reference to itself: whoever starts it keeps it alive until the final handler has
/// been called, most simply from inside that handler.
class parallel_task {
 public:
  parallel_task(const parallel_task&) = delete;
  parallel_task& operator=(const parallel_task&) = delete;

  /// Queues `start_tasks`.
  void start(completion_handler on_finished);

  /// From any thread, any number of times: queues `stop_tasks` once, after `start_tasks`, unless
  /// the task has finished.
  void stop();

 protected:
  explicit parallel_task(boost::asio::io_context& io);
  virtual ~parallel_task() = default;

  // These three run on the strand.
  virtual void start_tasks() = 0;
  virtual void stop_tasks() = 0;
  virtual boost::system::error_code combine_error(const boost::system::error_code& combined,
                                                  const boost::system::error_code& next);

  /// On the strand: runs `task`, anything with a `run(completion_handler)`, as a sub-task.
  template <class Task>
  void spawn(Task& task, completion_handler on_done) {
    task.run(add_sub_task(std::move(on_done)));
  }

  /// On the strand: counts one more sub-task. The result must be called once, from any thread, when
  /// it is over; `on_done` then runs on the strand.
  completion_handler add_sub_task(completion_handler on_done);

  const strand_type& strand() const { return strand_; }

 private:
  void run_step(const boost::function<void()>& step);
  void release();

  strand_type strand_;
  std::optional<work_guard> work_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<std::size_t> outstanding_{1};  // the start step holds the first
  bool started_ = false;
  bool stop_deferred_ = false;
  completion_handler on_finished_;
  boost::system::error_code combined_error_;
};

}  // namespace torv::util::asio
