#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "foundation/util/intrusive_count.hpp"
#include "foundation/util/thread/light_mutex.hpp"

namespace torv::util::asio {

using strand_type = boost::asio::strand<boost::asio::io_context::executor_type>;

/// Keeps the threads of an I/O service from returning for lack of work.
using work_guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

/// A strand for state that each call enters and leaves again, mostly without meeting anyone. It
/// runs a handler inside the call wherever Asio's strand would: on a thread already inside it, or
/// on a thread of its I/O service that finds it free. That costs a light lock taken and released
/// to enter, and again to leave, where Asio's wraps, allocates and queues the handler on the way
/// in. Only a handler that finds another thread inside, or is posted, or comes from outside the
/// I/O service, waits in a queue; a handler of the I/O service then runs it in its turn, as Asio's
/// does, and no stack grows with the length of the queue.
///
/// Copies share one strand.
class light_strand {
 public:
  explicit light_strand(boost::asio::io_context::executor_type io) : state_(new state(io)) {}

  /// At once where the strand allows, else queued.
  template <class Handler>
  void dispatch(Handler&& handler) const {
    if (running_in_this_thread()) return handler();
    if (!state_->io.running_in_this_thread() || !state_->try_enter()) {
      return state_->queue(std::forward<Handler>(handler));
    }
    const inside on_strand(*state_);
    handler();
  }

  /// Queued, behind whatever waits.
  template <class Handler>
  void post(Handler&& handler) const {
    state_->queue(std::forward<Handler>(handler));
  }

  bool running_in_this_thread() const {
    for (const frame* each = innermost_; each != nullptr; each = each->outer) {
      if (each->strand == state_.get()) return true;
    }
    return false;
  }

  boost::asio::io_context::executor_type get_inner_executor() const { return state_->io; }

 private:
  struct queued {
    virtual ~queued() = default;
    virtual void run() = 0;
  };

  template <class Handler>
  struct queued_handler final : queued {
    explicit queued_handler(Handler handler) : handler(std::move(handler)) {}
    void run() override { handler(); }
    Handler handler;
  };

  struct state : intrusive_count<state> {
    explicit state(boost::asio::io_context::executor_type io) : io(io) {}

    bool try_enter() {
      const std::lock_guard lock(mutex);
      return !std::exchange(held, true);
    }

    /// Hands the strand on to a run of the queue where something waits.
    void leave() noexcept {
      {
        const std::lock_guard lock(mutex);
        if (waiting.empty()) {
          held = false;
          return;
        }
      }
      boost::asio::post(io, queue_run(this));
    }

    template <class Handler>
    void queue(Handler&& handler) {
      auto next =
          std::make_unique<queued_handler<std::decay_t<Handler>>>(std::forward<Handler>(handler));
      {
        const std::lock_guard lock(mutex);
        waiting.push_back(std::move(next));
        if (std::exchange(held, true)) return;
      }
      boost::asio::post(io, queue_run(this));
    }

    /// What waited as the run began. One that throws leaves the rest waiting for the next run,
    /// which the exit from the strand then posts.
    void run_queue() {
      const inside on_strand(*this);
      for (std::size_t count = size(); count != 0; --count) take_first()->run();
    }

    std::size_t size() {
      const std::lock_guard lock(mutex);
      return waiting.size();
    }

    std::unique_ptr<queued> take_first() {
      const std::lock_guard lock(mutex);
      std::unique_ptr<queued> first = std::move(waiting.front());
      waiting.pop_front();
      return first;
    }

    const boost::asio::io_context::executor_type io;
    thread::light_mutex mutex;
    /// The strand's one owner, if it has one: a thread inside it, or a run of the queue that is
    /// posted or under way; never two of them. Whoever takes a free strand sets it, and an owner
    /// that leaves with handlers waiting hands them to a run, which keeps it set. So while it is
    /// clear, nothing waits. Under `mutex`, like `waiting`.
    bool held = false;
    std::deque<std::unique_ptr<queued>> waiting;
  };

  /// A run of the queue that its I/O service destroys unrun lets go of what waits, which may hold
  /// the owner of the strand.
  class queue_run {
   public:
    explicit queue_run(state* strand) : strand_(strand) {}
    queue_run(queue_run&&) noexcept = default;
    ~queue_run() {
      if (strand_) std::exchange(strand_->waiting, {});
    }

    void operator()() { std::exchange(strand_, nullptr)->run_queue(); }

   private:
    boost::intrusive_ptr<state> strand_;
  };

  /// The strands that this thread is inside, innermost first.
  struct frame {
    const state* strand;
    const frame* outer;
  };

  /// This thread's stay inside a strand.
  class inside {
   public:
    explicit inside(state& strand) : strand_(strand), frame_{&strand, innermost_} {
      innermost_ = &frame_;
    }
    inside(const inside&) = delete;
    inside& operator=(const inside&) = delete;
    ~inside() {
      innermost_ = frame_.outer;
      strand_.leave();
    }

   private:
    state& strand_;
    const frame frame_;
  };

  static inline thread_local const frame* innermost_ = nullptr;

  boost::intrusive_ptr<state> state_;
};

}  // namespace torv::util::asio
