#pragma once

#include <exception>

#include <boost/exception/exception.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "foundation/zu/ustring.hpp"
#include "platform/vtx_install/identifier.hpp"

namespace torv::master::component_manager {

/// What a deploy function reports about its deployment.
class ComponentMetaData {
 public:
  explicit ComponentMetaData(vtx_install::VTXInstallationIdentifier vtx_id) : vtx_id_(vtx_id) {}

  /// The runtime that serves the component.
  vtx_install::VTXInstallationIdentifier vtx_id() const { return vtx_id_; }

 private:
  vtx_install::VTXInstallationIdentifier vtx_id_;
};

class ComponentReference;

/// Runs on the component manager's thread, and must neither block nor throw. The replacement is
/// empty when the name has been unbound.
using call_when_obsolete_handler_type =
    boost::function<void(const ComponentReference& replacement)>;

// What an empty reference throws.
struct ComponentHasNoLocation : virtual boost::exception, virtual std::exception {};
struct ComponentNeverObsolete : virtual boost::exception, virtual std::exception {};
struct ComponentNotValid : virtual boost::exception, virtual std::exception {};

namespace detail {

/// What a `ComponentReference` designates.
class DeployedComponent {
 public:
  DeployedComponent() = default;
  DeployedComponent(const DeployedComponent&) = delete;
  DeployedComponent& operator=(const DeployedComponent&) = delete;
  virtual ~DeployedComponent() = default;

  virtual const zu::ustring& descriptor() const = 0;
  virtual ComponentMetaData meta_data() const = 0;
  virtual bool add_activity_if_not_obsolete() = 0;
  virtual void release_activity() = 0;
  virtual void call_when_obsolete(const call_when_obsolete_handler_type& handler) = 0;
  virtual void call_when_obsolete_and_no_activity(
      const call_when_obsolete_handler_type& handler) = 0;
  /// Called once, by the binding that owns the component.
  virtual void make_obsolete(const ComponentReference& replacement) = 0;
};

}  // namespace detail

/// Shares one deployment of a component, whose directory stays for as long as a reference does. The
/// deployment becomes obsolete when its name is deployed again or unbound.
///
/// Any thread may call it. The descriptor and the activity count take no lock and allocate nothing.
class ComponentReference {
 public:
  ComponentReference() = default;
  explicit ComponentReference(boost::shared_ptr<detail::DeployedComponent> component)
      : component_(std::move(component)) {}

  bool valid() const { return component_ != nullptr; }
  /// What a cache of lookups keeps: it holds no deployment.
  boost::weak_ptr<detail::DeployedComponent> weak() const { return component_; }

  /// The path of the deploy directory, which no other deployment of this run has.
  const zu::ustring& descriptor() const;
  ComponentMetaData meta_data() const;

  /// False once the component is obsolete: look its name up again. Each true needs one release.
  bool add_activity_if_not_obsolete() const;
  void release_activity() const;

  // Each handler is called once, also when it comes late. It can't be withdrawn.
  void call_when_obsolete(const call_when_obsolete_handler_type& handler) const;
  void call_when_obsolete_and_no_activity(const call_when_obsolete_handler_type& handler) const;

  void swap(ComponentReference& other) noexcept { component_.swap(other.component_); }
  bool operator==(const ComponentReference&) const = default;
  bool operator<(const ComponentReference& other) const { return component_ < other.component_; }

 private:
  boost::shared_ptr<detail::DeployedComponent> component_;
};

}  // namespace torv::master::component_manager
