#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>

#include "foundation/util/asio/executor.hpp"
#include "src/scheduler/serial_type.hpp"
#include "worker_protocol/async_worker.hpp"

namespace torv::master::scheduler {

/// What the pools hold and lend.
using resource_type = boost::intrusive_ptr<worker_protocol::AsyncWorker>;

namespace detail {

/// Throws `thrown` again from a handler on `io`, whose thread meets it as it meets any other.
void rethrow_later(boost::asio::io_context::executor_type io, std::exception_ptr thrown) noexcept;

/// Runs `step` in a destructor: what it throws is thrown again from a handler on `io`, once this
/// thread is done with it.
template <class Step>
void run_in_destructor(boost::asio::io_context::executor_type io, const Step& step) noexcept {
  std::exception_ptr thrown;
  try {
    step();
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) rethrow_later(io, std::move(thrown));
}

/// What the copies of one lease share. It belongs to the pool's record of the worker, and serves
/// each of its leases in turn: the last copy's release ends the lease, and the owner gives the
/// worker back in `end`, so those who wait for the end hear of it afterwards.
///
/// The last copy may go in any destructor, also in one that an exception is leaving. So no step of
/// the end lets an exception out: it is thrown again from a handler on the I/O service given at
/// construction, whose thread's handler meets it as it meets any other, and the end goes on.
class SharedResource {
 public:
  SharedResource(const SharedResource&) = delete;
  SharedResource& operator=(const SharedResource&) = delete;

  const resource_type& get() const { return resource_; }
  serial_type serial() const { return serial_; }
  void call_on_release(boost::function<void()> notify) { on_release_.push_back(std::move(notify)); }

  friend void intrusive_ptr_add_ref(SharedResource* shared) noexcept {
    shared->copies_.fetch_add(1, std::memory_order_relaxed);
  }
  friend void intrusive_ptr_release(SharedResource* shared) noexcept {
    if (shared->copies_.fetch_sub(1, std::memory_order_acq_rel) == 1) shared->release();
  }

 protected:
  /// `resource` outlives this.
  SharedResource(boost::asio::io_context::executor_type io, const resource_type& resource,
                 serial_type serial)
      : io_(io), resource_(resource), serial_(serial) {}
  ~SharedResource() = default;

  boost::asio::io_context::executor_type io() const { return io_; }

  /// Gives the worker back, before those who wait for the end hear of it. From then on the next
  /// lease may begin on this state, on any thread, so the end touches nothing of it afterwards.
  virtual void end() noexcept = 0;

 private:
  void release() noexcept;

  const boost::asio::io_context::executor_type io_;
  const resource_type& resource_;
  const serial_type serial_;
  std::atomic<std::uint32_t> copies_ = 0;
  std::vector<boost::function<void()>> on_release_;
};

}  // namespace detail

/// The sole use of one worker, until the last copy is destroyed, on whatever thread. That may run
/// the worker's next user inside the destructor.
class Lease {
 public:
  Lease() = default;
  explicit Lease(boost::intrusive_ptr<detail::SharedResource> shared)
      : shared_(std::move(shared)) {}

  explicit operator bool() const { return shared_ != nullptr; }

  const resource_type& get() const { return shared_->get(); }
  worker_protocol::AsyncWorker* operator->() const { return get().get(); }
  serial_type serial() const { return shared_->serial(); }

  /// Calls `notify` when the lease ends, or at once if this is none. For one thread at a time.
  void call_on_release(const boost::function<void()>& notify) const {
    if (!shared_) return notify();
    shared_->call_on_release(notify);
  }

 private:
  boost::intrusive_ptr<detail::SharedResource> shared_;
};

}  // namespace torv::master::scheduler
