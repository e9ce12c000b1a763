#pragma once

#include <cstddef>
#include <functional>
#include <new>

namespace torv::util {

/// An arena of `Size` bytes for two blocks at a time, one from each end. Both are aligned for any
/// object. It has no lock.
template <std::size_t Size>
class static_buffer_allocator {
 public:
  /// Throws `std::bad_alloc` when the block does not fit; null for no bytes.
  char* allocate(std::size_t bytes) {
    char* const block = try_allocate(bytes);
    if (!block && bytes != 0) throw std::bad_alloc();
    return block;
  }

  /// Null when the block does not fit.
  char* try_allocate(std::size_t bytes) noexcept {
    if (bytes == 0 || bytes > Size - front_ - back_) return nullptr;
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    if (front_ == 0) {
      front_ = rounded;
      return storage_;
    }
    if (back_ != 0) return nullptr;
    back_ = rounded;
    return storage_ + Size - back_;
  }

  void deallocate(const void* block) noexcept {
    // A back block that fills the arena can't exist, so only the front one starts at its start.
    (block == storage_ ? front_ : back_) = 0;
  }

  bool owns(const void* block) const noexcept {
    const std::less<const void*> before;
    return !before(block, storage_) && before(block, storage_ + Size);
  }

 private:
  static constexpr std::size_t alignment = alignof(std::max_align_t);
  static_assert(Size % alignment == 0);

  alignas(alignment) char storage_[Size];
  std::size_t front_ = 0;
  std::size_t back_ = 0;
};

/// The standard allocator over an arena. What the arena can't hold comes from the heap.
template <class T, class Arena>
struct arena_allocator {
  using value_type = T;

  explicit arena_allocator(Arena& arena) noexcept : arena(&arena) {}
  template <class U>
  arena_allocator(const arena_allocator<U, Arena>& other) noexcept : arena(other.arena) {}

  T* allocate(std::size_t count) {
    void* const block = arena->try_allocate(count * sizeof(T));
    return static_cast<T*>(block ? block : ::operator new(count * sizeof(T)));
  }

  // Inlined, g++ can't tell the two kinds of block apart and warns of the delete.
  [[gnu::noinline]] void deallocate(T* block, std::size_t) noexcept {
    if (arena->owns(block)) return arena->deallocate(block);
    ::operator delete(block);
  }

  bool operator==(const arena_allocator&) const = default;

  Arena* arena;
};

}  // namespace torv::util
