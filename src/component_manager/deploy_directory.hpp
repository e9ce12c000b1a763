#pragma once

#include "foundation/util/asio/executor.hpp"
#include "src/component_manager/component_binder.hpp"

namespace torv::master::component_manager {

/// Owns the directory of one deployment, without creating it. The destructor leaves its removal to
/// the I/O service, since the last owner is as a rule a thread that serves calls.
class DeployDirectory {
 public:
  DeployDirectory(boost::asio::io_context& io, zu::filesystem::upath path,
                  on_removed_type on_removed);
  DeployDirectory(const DeployDirectory&) = delete;
  DeployDirectory& operator=(const DeployDirectory&) = delete;
  ~DeployDirectory();

  const zu::filesystem::upath& path() const { return path_; }

 private:
  const util::asio::work_guard work_;
  const zu::filesystem::upath path_;
  const on_removed_type on_removed_;
};

}  // namespace torv::master::component_manager
