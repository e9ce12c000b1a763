#include "src/component_manager/file_system_component_manager.hpp"

#include <atomic>
#include <utility>

#include <boost/exception/info.hpp>
#include <boost/make_shared.hpp>
#include <boost/smart_ptr/atomic_shared_ptr.hpp>
#include <oneapi/tbb/concurrent_hash_map.h>

#include "src/component_manager/deployed_component.hpp"

namespace torv::master::component_manager {

using zu::filesystem::upath;
using component_ptr = boost::shared_ptr<detail::DeployedComponent>;

/// What the manager shares with its bindings, which may outlive it.
class FileSystemComponentManagerSharedState {
 public:
  /// A binding takes its entry out before it ends, and that waits for the entry's readers.
  using table_type =
      tbb::concurrent_hash_map<zu::ustring, const Binding*, tbb::tbb_hash_compare<zu::ustring>,
                               std::allocator<std::pair<const zu::ustring, const Binding*>>>;

  FileSystemComponentManagerSharedState(boost::asio::io_context& io, const upath& extract_root)
      : io_(io), extract_root_(std::make_shared<ExtractionRoot>(extract_root)) {}

  component_ptr create_component(const zu::ustring& name, const deploy_type& deploy,
                                 const on_removed_type& on_removed) {
    extract_root_->recreate_if_gone();
    auto directory = std::make_unique<DeployDirectory>(
        io_, extract_root_, deploy_directory_name(zu::to_bytes(name), ++deploy_counter_),
        on_removed);
    const ComponentMetaData metadata = fill(directory->path(), deploy);
    return make_deployed_component(io_, std::move(directory), metadata);
  }

  /// The one way in which a deployment stops being a name's current one, after the name has been
  /// switched or unbound: the count that `changes()` reports moves before the old deployment hears
  /// that it is obsolete, so that a connection's `ComponentLookup` that still holds it looks again.
  void retire(const component_ptr& previous, const ComponentReference& replacement) {
    changes_.fetch_add(1, std::memory_order_release);
    if (previous) previous->make_obsolete(replacement);
  }
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

  table_type bindings;

 private:
  static ComponentMetaData fill(const upath& directory, const deploy_type& deploy) {
    try {
      return deploy(directory);
    } catch (...) {
      BOOST_THROW_EXCEPTION(ExtractionError() << caused_by(boost::current_exception()));
    }
  }

  std::atomic<std::uint64_t> changes_{1};
  boost::asio::io_context& io_;
  const util::asio::work_guard work_{io_.get_executor()};
  const std::shared_ptr<ExtractionRoot> extract_root_;
  std::atomic<std::int64_t> deploy_counter_{0};
};

namespace {

class FileSystemBinding final : public Binding {
 public:
  FileSystemBinding(std::shared_ptr<FileSystemComponentManagerSharedState> state, zu::ustring name)
      : state_(std::move(state)), name_(std::move(name)) {}

  ~FileSystemBinding() override {
    if (bound_) state_->bindings.erase(name_);
    state_->retire(current_.load(), {});
  }

  void bind_name() {
    bound_ = state_->bindings.insert({name_, this});
    if (!bound_) throw ComponentNameAlreadyBound();
  }

  void deploy(const deploy_type& deploy, const on_removed_type& on_removed) override {
    const component_ptr next = state_->create_component(name_, deploy, on_removed);
    state_->retire(current_.exchange(next), ComponentReference(next));
  }

  ComponentReference component() const override { return ComponentReference(current_.load()); }

 private:
  const std::shared_ptr<FileSystemComponentManagerSharedState> state_;
  const zu::ustring name_;
  bool bound_ = false;
  /// Read by every call's lookup, which thus takes no lock.
  boost::atomic_shared_ptr<detail::DeployedComponent> current_;
};

}  // namespace

FileSystemComponentManager::FileSystemComponentManager(boost::asio::io_context& io,
                                                       const upath& extract_root)
    : state_(std::make_shared<FileSystemComponentManagerSharedState>(io, extract_root)) {}

boost::shared_ptr<Binding> FileSystemComponentManager::bind(const zu::ustring& name,
                                                            const deploy_type& deploy,
                                                            const on_removed_type& on_removed) {
  const auto binding = boost::make_shared<FileSystemBinding>(state_, name);
  binding->deploy(deploy, on_removed);
  binding->bind_name();
  return binding;
}

boost::optional<ComponentReference> FileSystemComponentManager::lookup(
    const zu::ustring& name) const {
  FileSystemComponentManagerSharedState::table_type::const_accessor entry;
  if (!state_->bindings.find(entry, name)) return boost::none;
  return entry->second->component();
}

std::uint64_t FileSystemComponentManager::changes() const { return state_->changes(); }

}  // namespace torv::master::component_manager
