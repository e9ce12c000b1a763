#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/util/asio/executor.hpp"
#include "foundation/zu/file_descriptor.hpp"
#include "src/component_manager/component_binder.hpp"

namespace torv::master::component_manager {

/// NAME_NUMBER, the folder of a deployment: a name in the bytes of the file system, and the
/// deployment's number, which alone keeps it unique. Where that would be longer than a file name
/// may be, the name is cut short, never inside a UTF-8 sequence.
std::string deploy_directory_name(std::string_view name, std::int64_t number);

/// The folder of this run's deployments.
class ExtractionRoot {
 public:
  /// Wipes `path` and creates it again, or throws.
  explicit ExtractionRoot(const zu::filesystem::upath& path);

  const zu::filesystem::upath& path() const { return path_; }

  /// Creates the folder again if it has been removed, and takes the new one for ours, so that what
  /// is deployed into it is removed in its turn. Or throws.
  void recreate_if_gone();

  /// False once the next master has wiped it, which it may do as soon as our pid file is gone. That
  /// master gives its deployments the same names as ours.
  bool is_still_ours() const;

 private:
  const zu::filesystem::upath path_;
  mutable std::mutex mutex_;
  zu::file_descriptor folder_;  // guarded by `mutex_`
};

/// Owns the directory of one deployment, without creating it. The destructor leaves its removal to
/// the I/O service, since the last owner is as a rule a thread that serves calls.
class DeployDirectory {
 public:
  DeployDirectory(boost::asio::io_context& io, std::shared_ptr<const ExtractionRoot> root,
                  const std::string& name, on_removed_type on_removed);
  DeployDirectory(const DeployDirectory&) = delete;
  DeployDirectory& operator=(const DeployDirectory&) = delete;
  ~DeployDirectory();

  const zu::filesystem::upath& path() const { return path_; }

 private:
  const util::asio::work_guard work_;
  const std::shared_ptr<const ExtractionRoot> root_;
  const zu::filesystem::upath path_;
  const on_removed_type on_removed_;
};

}  // namespace torv::master::component_manager
