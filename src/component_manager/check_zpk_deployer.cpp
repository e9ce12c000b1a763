#include "src/component_manager/check_zpk_deployer.hpp"

#include <functional>
#include <map>

#include "foundation/service/basic_startable.hpp"
#include "src/common/error_code.hpp"

namespace torv::master::check_zpk_deploy {
namespace {

constexpr util::VersionNumber minimum_check_version(1, 0);

class CheckZpkDeployer final : public service::basic_startable<CheckZpkDeployer> {
 public:
  CheckZpkDeployer(vtx_install::VTXInstallationMap installations,
                   boost::shared_ptr<component_manager::ComponentBinder> binder,
                   archive_deploy_function deploy, const logging::logger& logger)
      : basic_startable("check ZPK deployer", logger),
        installations_(std::move(installations)),
        binder_(std::move(binder)),
        deploy_(std::move(deploy)) {}

 private:
  void do_start(const service::on_started_type& on_started) override {
    for (const auto& [id, installation] : installations_) consider(installation);
    start_success(on_started,
                  [self = shared_from_this()] { self->signal_stopped(error_code::success()); });
  }

  void consider(const vtx_install::VTXInstallation& installation) {
    const util::VersionNumber& version = installation.version();
    const auto& root = installation.vtx_root();
    const auto archive = installation.platform_directory() / "zeb_check.zpk";

    if (version == util::VersionNumber::unknown) {
      TORV_LOG(*logger(), warning) << "unknown VORTAN Runtime version: " << root;
    } else if (version < minimum_check_version) {
      TORV_LOG(*logger(), milestone) << "VORTAN Runtime version does not support check: " << root;
    } else if (deployed_.contains(version)) {
      TORV_LOG(*logger(), warning)
          << "duplicate VORTAN Runtime version: " << version << " - " << root;
    } else if (!zu::filesystem::exists(archive)) {
      TORV_LOG(*logger(), warning) << "zeb_check.zpk not found: " << root;
    } else {
      deploy(installation, archive);
    }
  }

  void deploy(const vtx_install::VTXInstallation& installation,
              const zu::filesystem::upath& archive) {
    const util::VersionNumber& version = installation.version();
    const std::string name =
        "zeb_check_" + std::to_string(version.major()) + '_' + std::to_string(version.minor());
    try {
      const vtx_install::ZPKFile file(archive);
      deployed_.emplace(version, binder_->bind(zu::from_bytes(name), [&](const auto& directory) {
        return deploy_(file, directory, {});
      }));
      TORV_LOG(*logger(), progress) << name << " deployed: " << installation.vtx_root();
    } catch (...) {
      TORV_LOG(*logger(), warning) << "failed to deploy zeb_check.zpk: " << installation.vtx_root();
    }
  }

  const vtx_install::VTXInstallationMap installations_;
  const boost::shared_ptr<component_manager::ComponentBinder> binder_;
  const archive_deploy_function deploy_;
  std::map<util::VersionNumber, boost::shared_ptr<component_manager::Binding>> deployed_;
};

}  // namespace

service::startable_ptr make_check_zpk_deployer(
    const vtx_install::VTXInstallationMap& installations,
    const boost::shared_ptr<component_manager::ComponentBinder>& binder,
    const archive_deploy_function& deploy, const logging::logger& logger) {
  return new CheckZpkDeployer(installations, binder, deploy, logger);
}

}  // namespace torv::master::check_zpk_deploy
