#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include <boost/intrusive_ptr.hpp>

namespace torv::util {

/// The base that lets `boost::intrusive_ptr` own a `T`, from any thread. Where `T` has derived
/// classes, its destructor must be virtual.
template <class T>
class intrusive_count {
 public:
  using shared_ptr = boost::intrusive_ptr<T>;

  intrusive_count(const intrusive_count&) = delete;
  intrusive_count& operator=(const intrusive_count&) = delete;

  friend void intrusive_ptr_add_ref(const intrusive_count* object) noexcept {
    object->count_.fetch_add(1, std::memory_order_relaxed);
  }

  friend void intrusive_ptr_release(const intrusive_count* object) noexcept {
    if (object->count_.fetch_sub(1, std::memory_order_acq_rel) == 1) object->destroy();
  }

 protected:
  intrusive_count() = default;
  ~intrusive_count() = default;

 private:
  // Out of line, as the rare path; g++ also takes an inlined one for a use after free.
  [[gnu::noinline]] void destroy() const noexcept { delete static_cast<const T*>(this); }

  mutable std::atomic<std::uint64_t> count_{0};
};

/// Lets a counted `T` hand out references to itself, once it is owned: not from its constructor.
template <class T>
class enable_intrusive_shared_from_this {
 public:
  boost::intrusive_ptr<T> shared_from_this() { return static_cast<T*>(this); }
};

template <class T, class... Args>
boost::intrusive_ptr<T> make_intrusive(Args&&... args) {
  return new T(std::forward<Args>(args)...);
}

}  // namespace torv::util
