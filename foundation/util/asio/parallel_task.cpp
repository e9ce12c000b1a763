/*
 * Keeps a count of the steps still to run and calls the final handler when it reaches zero. The
 * start step, each sub-task and a queued stop hold one apiece, and give it back after their code
 * has run on the strand. With two sub-tasks added by the start step, the count goes 1, 2, 3 and
 * then down to 0.
 */
#include "foundation/util/asio/parallel_task.hpp"

#include <cassert>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

namespace torv::util::asio {

// The strand is copied before each hand-over, since the step may end the task's life on another
// thread while this one is still inside the strand object.

parallel_task::parallel_task(boost::asio::io_context& io)
    : strand_(io.get_executor()), work_(io.get_executor()) {}

void parallel_task::start(completion_handler on_finished) {
  on_finished_ = std::move(on_finished);
  boost::asio::post(strand_type(strand_), [this] {
    run_step([this] {
      started_ = true;
      start_tasks();
      if (stop_deferred_) stop_tasks();
    });
  });
}

void parallel_task::stop() {
  if (stop_requested_.exchange(true)) return;
  std::size_t count = outstanding_;
  do {
    // Zero is final, since the last release has then begun to finish the task. Above zero, the
    // added one keeps it open until the queued step has run.
    if (count == 0) return;
  } while (!outstanding_.compare_exchange_weak(count, count + 1));

  boost::asio::post(strand_type(strand_), [this] {
    run_step([this] {
      stop_deferred_ = !started_;
      if (started_) stop_tasks();
    });
  });
}

boost::system::error_code parallel_task::combine_error(const boost::system::error_code& combined,
                                                       const boost::system::error_code& next) {
  return combined ? combined : next;
}

completion_handler parallel_task::add_sub_task(completion_handler on_done) {
  assert(strand_.running_in_this_thread());
  ++outstanding_;
  return [this, on_done = std::move(on_done)](const boost::system::error_code& ec) {
    boost::asio::dispatch(strand_type(strand_), [this, on_done, ec] {
      combined_error_ = combine_error(combined_error_, ec);
      // The sub-task is still counted while on_done runs, so on_done may add others before the
      // count can reach zero.
      run_step([&] { on_done(ec); });
    });
  };
}

void parallel_task::run_step(const boost::function<void()>& step) {
  try {
    step();
  } catch (...) {
    release();
    throw;
  }
  release();
}

void parallel_task::release() {
  if (--outstanding_ != 0) return;
  // The handler may destroy the task, so the guard moves to the stack and no member is read after
  // the call.
  const work_guard work = std::move(*work_);
  take(on_finished_)(boost::system::error_code(combined_error_));
}

}  // namespace torv::util::asio
