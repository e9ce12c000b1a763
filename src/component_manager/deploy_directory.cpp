#include "src/component_manager/deploy_directory.hpp"

#include <climits>

#include <fcntl.h>

#include <boost/asio/post.hpp>
#include <boost/throw_exception.hpp>

#include "foundation/util/asio/timer.hpp"
#include "foundation/util/filesystem.hpp"

namespace torv::master::component_manager {
namespace {

using zu::filesystem::upath;

constexpr int poll_interval_ms = 100;
constexpr int max_polls = 5000 / poll_interval_ms;

bool continues_a_sequence(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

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

std::string deploy_directory_name(std::string_view name, std::int64_t number) {
  const std::string suffix = '_' + std::to_string(number);
  const std::size_t room = NAME_MAX - suffix.size();
  std::size_t length = name.size();
  if (length > room) {
    // Cut before the first byte of a sequence that would be split, which at most three follow.
    length = room;
    for (int back = 0; back < 3 && length > 0 && continues_a_sequence(name[length]); ++back) {
      --length;
    }
  }
  return std::string(name.substr(0, length)) + suffix;
}

ExtractionRoot::ExtractionRoot(const upath& path) : path_(util::filesystem::canonicalize(path)) {
  if (!util::filesystem::force_remove_all(path_)) {
    BOOST_THROW_EXCEPTION(
        std::runtime_error("cannot empty the extraction root '" + path_.native() + "'"));
  }
  std::filesystem::create_directories(path_);
  folder_ = zu::file_descriptor::open(path_, O_PATH);
}

void ExtractionRoot::recreate_if_gone() {
  const std::lock_guard lock(mutex_);
  if (std::filesystem::exists(path_)) return;
  std::filesystem::create_directories(path_);
  folder_ = zu::file_descriptor::open(path_, O_PATH);
}

bool ExtractionRoot::is_still_ours() const {
  const std::lock_guard lock(mutex_);
  return folder_.is_named(path_);
}

DeployDirectory::DeployDirectory(boost::asio::io_context& io,
                                 std::shared_ptr<const ExtractionRoot> root,
                                 const std::string& name, on_removed_type on_removed)
    : work_(io.get_executor()),
      root_(std::move(root)),
      path_(root_->path() / name),
      on_removed_(std::move(on_removed)) {}

DeployDirectory::~DeployDirectory() {
  boost::asio::io_context& io = work_.get_executor().context();
  boost::asio::post(io, [&io, root = root_, path = path_, on_removed = on_removed_] {
    // What can't be removed stays until the next start wipes the extraction root.
    if (root->is_still_ours() && util::filesystem::force_remove_all(path)) {
      report_when_gone(io, path, on_removed, max_polls);
    }
  });
}

}  // namespace torv::master::component_manager
