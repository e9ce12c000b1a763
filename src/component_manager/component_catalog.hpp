#pragma once

#include <boost/optional.hpp>

#include "src/component_manager/component_reference.hpp"

namespace torv::master::component_manager {

/// The component manager as its readers see it. Any thread may call it.
class ComponentCatalog {
 public:
  ComponentCatalog() = default;
  ComponentCatalog(const ComponentCatalog&) = delete;
  ComponentCatalog& operator=(const ComponentCatalog&) = delete;
  virtual ~ComponentCatalog() = default;

  /// The current deployment of `name`; none when it is not bound. A redeployment leaves no gap.
  virtual boost::optional<ComponentReference> lookup(const zu::ustring& name) const = 0;
};

}  // namespace torv::master::component_manager
