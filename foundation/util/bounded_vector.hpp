#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace torv::util {

/// Up to `N` elements, held in place. A vector of buffers is a buffer sequence for Asio.
template <class T, std::size_t N>
class bounded_vector {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  bounded_vector() = default;
  bounded_vector(std::initializer_list<T> elements) {
    for (const T& element : elements) push_back(element);
  }

  void push_back(const T& element) {
    if (full()) BOOST_THROW_EXCEPTION(std::length_error("bounded_vector capacity exceeded"));
    elements_[size_++] = element;
  }

  /// Replaces the contents by as much of the range as fits; returns where the rest begins.
  template <class Iterator>
  Iterator fill_from(Iterator first, Iterator last) {
    clear();
    while (first != last && !full()) elements_[size_++] = *first++;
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

  iterator begin() { return elements_.data(); }
  iterator end() { return begin() + size_; }
  const_iterator begin() const { return elements_.data(); }
  const_iterator end() const { return begin() + size_; }

 private:
  std::array<T, N> elements_{};
  std::size_t size_ = 0;
};

}  // namespace torv::util
