#pragma once

#include <utility>

#include <boost/intrusive_ptr.hpp>

namespace torv::util {

/// Keeps an object alive while one of its operations is under way, so that the operation's
/// completion need hold only `this`: a lambda of one pointer is trivially copyable, and
/// `boost::function` copies it as bytes instead of calling its manager for every copy.
///
/// `begin` as the operation starts; `end` as the first act of its completion, or where the
/// operation failed to start and no completion will come. One operation at a time for each hold.
template <class T>
class operation_hold {
 public:
  void begin(T* object) { held_ = object; }
  /// What kept the object alive, which the caller then holds.
  boost::intrusive_ptr<T> end() { return std::move(held_); }

 private:
  boost::intrusive_ptr<T> held_;
};

}  // namespace torv::util
