#include "src/component_manager/component_catalog.hpp"

namespace torv::master::component_manager {

// The count is read before the lookup: a change that comes between makes the next call look again.
boost::optional<ComponentReference> ComponentCatalog::lookup(ComponentLookup& last) const {
  const std::uint64_t now = changes();
  if (now == last.changes_) {
    if (auto found = last.found_.lock()) return ComponentReference(std::move(found));
  }
  auto found = lookup(last.name_);
  last.changes_ = now;
  last.found_ = found ? found->weak() : boost::weak_ptr<detail::DeployedComponent>();
  return found;
}

}  // namespace torv::master::component_manager
