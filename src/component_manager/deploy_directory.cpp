#include "src/component_manager/deploy_directory.hpp"

#include <memory>

#include <boost/asio/post.hpp>

#include "foundation/util/asio/timer.hpp"
#include "foundation/util/filesystem.hpp"

namespace torv::master::component_manager {
namespace {

using zu::filesystem::upath;

constexpr int poll_interval_ms = 100;
constexpr int max_polls = 5000 / poll_interval_ms;

/// A network file system may go on showing a directory for a while after its removal.
void report_when_gone(boost::asio::io_context& io, const upath& path,
                      const on_removed_type& on_removed, int polls_left) {
  std::error_code unknown;
  if (polls_left > 0 && std::filesystem::exists(path, unknown)) {
    const auto timer = std::make_shared<util::asio::timer>(io);
    return timer->async_wait(boost::posix_time::milliseconds(poll_interval_ms),
                             [&io, path, on_removed, polls_left, timer](const auto&) {
                               report_when_gone(io, path, on_removed, polls_left - 1);
                             });
  }
  try {
    on_removed();
  } catch (...) {
    // One observer's failure is no concern of the other deployments.
  }
}

}  // namespace

DeployDirectory::DeployDirectory(boost::asio::io_context& io, upath path,
                                 on_removed_type on_removed)
    : work_(io.get_executor()), path_(std::move(path)), on_removed_(std::move(on_removed)) {}

DeployDirectory::~DeployDirectory() {
  boost::asio::io_context& io = work_.get_executor().context();
  boost::asio::post(io, [&io, path = path_, on_removed = on_removed_] {
    // What can't be removed stays until the next start wipes the extraction root.
    if (util::filesystem::force_remove_all(path)) report_when_gone(io, path, on_removed, max_polls);
  });
}

}  // namespace torv::master::component_manager
