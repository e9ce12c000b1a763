#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "foundation/service/startable.hpp"

namespace torv::service {

namespace detail {

/// Prints `name`, and each member's own printout indented below it.
std::ostream& write_tree(std::ostream& out, const std::string& name,
                         std::initializer_list<const startable*> members);

}  // namespace detail

/// A startable that stands in the graph for one subordinate and decides how that is started. `Base`
/// is `startable` or an interface derived from it.
template <class Base = startable>
class wrapped_startable : public Base {
 public:
  std::ostream& write(std::ostream& out) const override {
    return detail::write_tree(out, this->name(), {subordinate_.get()});
  }

 protected:
  wrapped_startable(std::string name, startable_ptr subordinate)
      : Base(std::move(name)), subordinate_(std::move(subordinate)) {}

  const startable_ptr& subordinate() const { return subordinate_; }

 private:
  const startable_ptr subordinate_;
};

/// `subordinate`, with `action` called right after its `start` has returned: the moment to start
/// the threads that will run what the start has queued.
startable_ptr call_while_starting(const startable_ptr& subordinate, boost::function<void()> action);

/// `subordinate`, with `action` called once it has stopped and before any observer hears of that.
/// After a failed start `action` is not called.
startable_ptr call_when_stopped(const startable_ptr& subordinate, on_stopped_type action);

}  // namespace torv::service
