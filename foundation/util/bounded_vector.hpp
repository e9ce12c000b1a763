#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include <boost/throw_exception.hpp>

namespace torv::util {

/// Up to `N` elements, held in place. Only the elements that it holds are ever made, and beyond a
/// few dozen bytes only they are copied, so a large `N` costs nothing until it is used. A vector of
/// buffers is a buffer sequence for Asio.
template <class T, std::size_t N>
class bounded_vector {
  static_assert(std::is_trivially_destructible_v<T>, "elements are dropped without a destructor");

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  bounded_vector() {}  // NOLINT(modernize-use-equals-default): leaves the elements unmade
  bounded_vector(std::initializer_list<T> elements) {
    for (const T& element : elements) push_back(element);
  }
  bounded_vector(const bounded_vector& other) : size_(other.size_) { copy_elements(other); }
  bounded_vector& operator=(const bounded_vector& other) {
    if (this != &other) {
      size_ = other.size_;
      copy_elements(other);
    }
    return *this;
  }

  void push_back(const T& element) {
    if (full()) BOOST_THROW_EXCEPTION(std::length_error("bounded_vector capacity exceeded"));
    std::construct_at(begin() + size_, element);
    ++size_;
  }

  /// Replaces the contents by as much of the range as fits; returns where the rest begins.
  template <class Iterator>
  Iterator fill_from(Iterator first, Iterator last) {
    clear();
    while (first != last && !full()) push_back(*first++);
    return first;
  }

  void clear() { size_ = 0; }

  static constexpr std::size_t capacity() { return N; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == N; }

  T& operator[](std::size_t i) { return elements_[i]; }
  const T& operator[](std::size_t i) const { return elements_[i]; }
  T& back() { return elements_[size_ - 1]; }
  const T& back() const { return elements_[size_ - 1]; }

  iterator begin() { return elements_; }
  iterator end() { return begin() + size_; }
  const_iterator begin() const { return elements_; }
  const_iterator end() const { return begin() + size_; }

 private:
  /// Storage this small is copied whole, in a few moves, where a count of elements would take a
  /// call of `memcpy`.
  static constexpr bool copied_whole = std::is_trivially_copyable_v<T> && sizeof(T) * N <= 128;

  void copy_elements(const bounded_vector& other) {
    if constexpr (copied_whole) {
      std::memcpy(static_cast<void*>(elements_), other.elements_, sizeof elements_);
    } else {
      std::uninitialized_copy_n(other.begin(), size_, begin());
    }
  }

  // A union, so that the elements are made one by one as they are pushed.
  union {
    T elements_[N];
  };
  std::size_t size_ = 0;
};

}  // namespace torv::util
