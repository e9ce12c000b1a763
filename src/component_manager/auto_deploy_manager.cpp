#include "src/component_manager/auto_deploy_manager.hpp"

#include <map>
#include <optional>
#include <stop_token>

#include <boost/asio/error.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/throw_exception.hpp>

#include "foundation/util/asio/timer.hpp"
#include "foundation/util/filesystem.hpp"
#include "src/common/error_code.hpp"
#include "src/component_manager/folder_scan.hpp"

namespace torv::master::auto_deploy {
namespace {

using zu::filesystem::upath;

class BasicAutoDeployManager final
    : public service::abstract_io_service_startable<BasicAutoDeployManager> {
 public:
  BasicAutoDeployManager(service::io_service_context& context, const util::duration& interval,
                         const upath& folder,
                         boost::shared_ptr<component_manager::ComponentBinder> binder,
                         archive_deploy_function deploy)
      : abstract_io_service_startable(context, "auto-deploy"),
        timer_(context.io_service()),
        interval_(interval),
        folder_(util::filesystem::canonicalize(folder)),
        binder_(std::move(binder)),
        deploy_(std::move(deploy)) {}

 private:
  void do_start(const service::on_started_type& on_started) override {
    if (!poll()) return on_started(error_code::auto_deploy_update_failed(), {}, {});
    // Before the report, after which a stop may run on the strand at any moment.
    wait_for_next_scan();
    // The stop is told on the stopping thread too, since an extraction on the strand may be long.
    start_success(on_started, [self = shared_from_this()] {
      self->stopping_.request_stop();
      self->call_on_strand(&BasicAutoDeployManager::stop_polling);
    });
  }

  void wait_for_next_scan() {
    timer_.async_wait(interval_, callback(&BasicAutoDeployManager::handle_timer));
  }

  void handle_timer(const boost::system::error_code& ec) {
    if (ec && ec != boost::asio::error::operation_aborted) return signal_stopped(ec);
    if (!ec && !stop_requested_) poll();
    // A stop that came during the scan found no wait to cancel.
    if (ec || stop_requested_) return signal_stopped(error_code::success());
    wait_for_next_scan();
  }

  void stop_polling() {
    stop_requested_ = true;
    timer_.cancel();
  }

  /// False when the folder can't be listed, which changes nothing.
  bool poll() {
    try {
      const folder_changes changes = history_.advance(scan_folder(folder_, *logger()));
      for (const upath& archive : changes.to_deploy) {
        if (stopping_.stop_requested()) break;
        try_to_deploy(archive);
      }
      for (const upath& archive : changes.to_remove) remove(archive.stem());
      return true;
    } catch (const std::exception& error) {
      TORV_LOG(*logger(), failure) << error.what();
      return false;
    }
  }

  /// The next scan compares with the file that was read, which need not be the one that the scan
  /// saw, and tries again a file that was written while it was read.
  void try_to_deploy(const upath& archive) {
    std::optional<vtx_install::ZPKFile> file;
    const auto fail = [&](const auto& reason) {
      if (file && file->has_changed()) history_.record(archive, std::nullopt);
      TORV_LOG(*logger(), failure)
          << "While deploying '" << quoted_path(archive) << "': " << reason;
    };
    try {
      file.emplace(archive);
      history_.record(archive, file_info(file->status()));
      deploy(archive, *file);
    } catch (const component_manager::ComponentNameAlreadyBound&) {
      fail("the name '" + archive.stem().native() + "' is taken by another component");
    } catch (...) {
      fail(boost::current_exception_diagnostic_information());
    }
  }

  void deploy(const upath& archive, const vtx_install::ZPKFile& file) {
    const upath name = archive.stem();
    // No URL could call it.
    if (!zu::is_valid_utf8(name.native())) {
      BOOST_THROW_EXCEPTION(std::runtime_error("the file name is not UTF-8"));
    }
    const component_manager::deploy_type extract = [&](const upath& directory) {
      return deploy_(file, directory, stopping_.get_token());
    };
    const bool is_update = deployed_.contains(name);
    if (is_update) {
      deployed_.at(name)->deploy(extract, [] {});
    } else {
      deployed_.emplace(name, binder_->bind(name.text(), extract));
    }

    const auto component = deployed_.at(name)->component();
    TORV_LOG(*logger(), milestone) << (is_update ? "Updated '" : "Added '") << name << "' ('"
                                   << archive << "' -> '" << upath(component.descriptor()) << "')";
    TORV_LOG(*logger(), progress) << "vtx_id = " << component.meta_data().vtx_id();
  }

  void remove(const upath& name) {
    if (deployed_.erase(name) != 0) {
      TORV_LOG(*logger(), milestone) << "Removed '" << name << "'";
    } else {
      TORV_LOG(*logger(), progress)
          << "Non-deployed component '" << name << "' removed from auto-deploy folder";
    }
  }

  util::asio::timer timer_;
  const util::duration interval_;
  const upath folder_;
  const boost::shared_ptr<component_manager::ComponentBinder> binder_;
  const archive_deploy_function deploy_;
  std::map<upath, boost::shared_ptr<component_manager::Binding>> deployed_;  // by name
  scan_history history_;
  bool stop_requested_ = false;
  std::stop_source stopping_;  // from the stopping thread, and read by the extraction
};

}  // namespace

service::startable_ptr make_auto_deploy_manager(
    service::io_service_context& context, const util::duration& interval, const upath& folder,
    const boost::shared_ptr<component_manager::ComponentBinder>& binder,
    const archive_deploy_function& deploy) {
  return new BasicAutoDeployManager(context, interval, folder, binder, deploy);
}

}  // namespace torv::master::auto_deploy
