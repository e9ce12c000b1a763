#pragma once

#include <boost/exception/error_info.hpp>
#include <boost/exception_ptr.hpp>

#include "foundation/zu/upath.hpp"
#include "src/component_manager/component_reference.hpp"

namespace torv::master::component_manager {

/// Creates and fills a deploy directory, on the thread that deploys. It may throw.
using deploy_type = boost::function<ComponentMetaData(zu::filesystem::upath directory)>;
/// Hears, on the component manager's thread, that a deployment's directory is gone.
using on_removed_type = boost::function<void()>;

struct ComponentNameAlreadyBound : virtual boost::exception {};

/// A deploy function has thrown, and `caused_by` holds what.
struct ExtractionError : virtual boost::exception, virtual std::exception {};
using caused_by = boost::error_info<struct caused_by_tag, boost::exception_ptr>;

/// A name and its current deployment. Any thread may call it.
class Binding {
 public:
  Binding() = default;
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;
  virtual ~Binding() = default;

  /// Makes a new deployment current and the one before obsolete. After an `ExtractionError`
  /// nothing has changed.
  virtual void deploy(const deploy_type& deploy, const on_removed_type& on_removed) = 0;
  virtual ComponentReference component() const = 0;
};

/// The component manager as its deployers see it. Any thread may call it.
class ComponentBinder {
 public:
  ComponentBinder() = default;
  ComponentBinder(const ComponentBinder&) = delete;
  ComponentBinder& operator=(const ComponentBinder&) = delete;
  virtual ~ComponentBinder() = default;

  /// Deploys, and then binds `name`, which holds no path separator, for as long as the result is
  /// held. Throws `ExtractionError` or `ComponentNameAlreadyBound`.
  virtual boost::shared_ptr<Binding> bind(const zu::ustring& name, const deploy_type& deploy,
                                          const on_removed_type& on_removed) = 0;

  boost::shared_ptr<Binding> bind(const zu::ustring& name, const deploy_type& deploy) {
    return bind(name, deploy, [] {});
  }
};

}  // namespace torv::master::component_manager
