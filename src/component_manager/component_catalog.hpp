#pragma once

#include <cstdint>

#include <boost/optional.hpp>
#include <boost/weak_ptr.hpp>

#include "src/component_manager/component_reference.hpp"

namespace torv::master::component_manager {

/// One caller's lookups of a name that it asks for again and again: what the last one found serves
/// the next, for as long as nothing has been deployed or unbound since. It keeps no deployment
/// meanwhile. For one thread at a time.
class ComponentLookup {
 public:
  explicit ComponentLookup(zu::ustring name) : name_(std::move(name)) {}

  const zu::ustring& name() const { return name_; }

 private:
  friend class ComponentCatalog;

  zu::ustring name_;
  std::uint64_t changes_ = 0;  // the catalog's count at the last lookup; the count starts at 1
  boost::weak_ptr<detail::DeployedComponent> found_;
};

/// The component manager as its readers see it. Any thread may call it.
class ComponentCatalog {
 public:
  ComponentCatalog() = default;
  ComponentCatalog(const ComponentCatalog&) = delete;
  ComponentCatalog& operator=(const ComponentCatalog&) = delete;
  virtual ~ComponentCatalog() = default;

  /// The current deployment of `name`; none when it is not bound. A redeployment leaves no gap.
  virtual boost::optional<ComponentReference> lookup(const zu::ustring& name) const = 0;
  /// The same, as seen by `last`, which it brings up to date.
  boost::optional<ComponentReference> lookup(ComponentLookup& last) const;

 private:
  /// Counts from 1, and by one more each time a name is deployed or unbound; after the change
  /// itself, and before the previous deployment hears that it has become obsolete.
  virtual std::uint64_t changes() const = 0;
};

}  // namespace torv::master::component_manager
