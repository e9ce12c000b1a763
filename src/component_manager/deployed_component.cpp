#include "src/component_manager/deployed_component.hpp"

#include <atomic>

#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>

#include "foundation/util/asio/callback_target.hpp"
#include "foundation/util/signals/latching_signal.hpp"

namespace torv::master::component_manager {
namespace {

/// Calls touch only the activity word. The signals live on the strand.
class DeployedComponentImpl final : public detail::DeployedComponent,
                                    public util::asio::callback_target<DeployedComponentImpl>,
                                    public boost::enable_shared_from_this<DeployedComponentImpl> {
 public:
  DeployedComponentImpl(boost::asio::io_context& io, std::unique_ptr<DeployDirectory> directory,
                        const ComponentMetaData& metadata)
      : callback_target(io),
        directory_(std::move(directory)),
        descriptor_(directory_->path().text()),
        metadata_(metadata) {}

  const zu::ustring& descriptor() const override { return descriptor_; }
  ComponentMetaData meta_data() const override { return metadata_; }

  bool add_activity_if_not_obsolete() override {
    std::uint64_t word = activity_.load();
    do {
      if (word & obsolete_flag) return false;
    } while (!activity_.compare_exchange_weak(word, word + one_activity));
    return true;
  }

  void release_activity() override {
    if ((activity_ -= one_activity) == obsolete_flag) call_on_strand(&Self::notify_no_activity);
  }

  void call_when_obsolete(const call_when_obsolete_handler_type& handler) override {
    call_on_strand(&Self::connect, &obsolete_signal_, handler);
  }

  void call_when_obsolete_and_no_activity(const call_when_obsolete_handler_type& handler) override {
    call_on_strand(&Self::connect, &no_activity_signal_, handler);
  }

  void make_obsolete(const ComponentReference& replacement) override {
    call_on_strand(&Self::become_obsolete, replacement);
  }

 private:
  using Self = DeployedComponentImpl;
  using signal_type = util::signals::latching_signal<void(const ComponentReference&)>;

  // One word holds the flag and the count, so exactly one party sees it become obsolete and idle.
  static constexpr std::uint64_t obsolete_flag = 1;
  static constexpr std::uint64_t one_activity = 2;

  // Latching first, here and below, lets a handler register another.
  void become_obsolete(const ComponentReference& replacement) {
    replacement_ = replacement;
    obsolete_signal_.deferred_invoke(replacement_)();
    if (activity_.fetch_or(obsolete_flag) == 0) notify_no_activity();
  }

  void notify_no_activity() { no_activity_signal_.deferred_invoke(replacement_)(); }

  void connect(signal_type* signal, const call_when_obsolete_handler_type& handler) {
    signal->connect(handler);
  }

  const std::unique_ptr<DeployDirectory> directory_;
  const zu::ustring descriptor_;
  const ComponentMetaData metadata_;
  std::atomic<std::uint64_t> activity_{0};
  ComponentReference replacement_;
  signal_type obsolete_signal_;
  signal_type no_activity_signal_;
};

}  // namespace

boost::shared_ptr<detail::DeployedComponent> make_deployed_component(
    boost::asio::io_context& io, std::unique_ptr<DeployDirectory> directory,
    const ComponentMetaData& metadata) {
  return boost::make_shared<DeployedComponentImpl>(io, std::move(directory), metadata);
}

}  // namespace torv::master::component_manager
