#pragma once

#include <optional>
#include <utility>

#include "src/component_manager/component_reference.hpp"

namespace torv::master::request_broker {

/// A component with one activity on it, which holds its janitors back.
class ScopedComponentActivity {
 public:
  /// None when the component has become obsolete.
  static std::optional<ScopedComponentActivity> begin(
      component_manager::ComponentReference component) {
    if (!component.add_activity_if_not_obsolete()) return std::nullopt;
    return ScopedComponentActivity(std::move(component));
  }

  ScopedComponentActivity(ScopedComponentActivity&& other) noexcept {
    component_.swap(other.component_);
  }
  ~ScopedComponentActivity() {
    if (component_.valid()) component_.release_activity();
  }

  const component_manager::ComponentReference& component() const { return component_; }

 private:
  explicit ScopedComponentActivity(component_manager::ComponentReference component)
      : component_(std::move(component)) {}

  component_manager::ComponentReference component_;
};

}  // namespace torv::master::request_broker
