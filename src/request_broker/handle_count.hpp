#pragma once

#include <atomic>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

namespace torv::master::request_broker {

/// The count that lets `boost::intrusive_ptr` hold a `T` that the broker hands out, from any
/// thread. The last release calls `released`, which deletes the object, or, for one that lives
/// inside the call that made it, lets go of that call instead.
template <class T>
class handle_count {
 public:
  handle_count(const handle_count&) = delete;
  handle_count& operator=(const handle_count&) = delete;

  friend void intrusive_ptr_add_ref(handle_count* object) noexcept {
    object->count_.fetch_add(1, std::memory_order_relaxed);
  }

  friend void intrusive_ptr_release(handle_count* object) noexcept {
    if (object->count_.fetch_sub(1, std::memory_order_acq_rel) == 1) object->released();
  }

 protected:
  handle_count() = default;
  ~handle_count() = default;

  /// `T`'s destructor is virtual.
  virtual void released() noexcept { delete static_cast<T*>(this); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

}  // namespace torv::master::request_broker
