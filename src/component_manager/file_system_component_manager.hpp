#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>

#include "src/component_manager/component_binder.hpp"
#include "src/component_manager/component_catalog.hpp"

namespace torv::master::component_manager {

class FileSystemComponentManagerSharedState;

/// Binds names to deployments, each in a fresh directory NAME_NUMBER under the extraction root.
///
/// Everything runs on the caller's thread, except the components' handlers and the removal of
/// directories. Those run on `io`, which has work until the manager, its bindings and its
/// components are all gone.
class FileSystemComponentManager final : public ComponentBinder, public ComponentCatalog {
 public:
  /// Wipes `extract_root` and creates it again, or throws.
  FileSystemComponentManager(boost::asio::io_context& io,
                             const zu::filesystem::upath& extract_root);

  using ComponentBinder::bind;
  boost::shared_ptr<Binding> bind(const zu::ustring& name, const deploy_type& deploy,
                                  const on_removed_type& on_removed) override;

  using ComponentCatalog::lookup;
  boost::optional<ComponentReference> lookup(const zu::ustring& name) const override;

 private:
  std::uint64_t changes() const override;

  const std::shared_ptr<FileSystemComponentManagerSharedState> state_;
};

}  // namespace torv::master::component_manager
