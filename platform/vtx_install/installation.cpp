#include "platform/vtx_install/installation.hpp"

#include <algorithm>
#include <sstream>

#include <boost/make_shared.hpp>
#include <boost/throw_exception.hpp>

#include "foundation/util/filesystem.hpp"
#include "platform/vtx_install/shared_object.hpp"

namespace torv::vtx_install {
namespace {

using zu::filesystem::upath;

util::VersionNumber read_version(const upath& file) {
  std::ostringstream text;
  text << zu::filesystem::basic_ifstream<char>(file).rdbuf();
  return util::VersionNumber(text.str());
}

bool is_file(const upath& path) {
  std::error_code unreadable;
  return std::filesystem::is_regular_file(path.native(), unreadable);
}

}  // namespace

VTXInstallation::VTXInstallation(const upath& root)
    : root_(util::filesystem::canonicalize(root)),
      version_(read_version(root_ / "VERSION")),
      native_(is_file(root_ / "lib" / std::filesystem::path(native_messages_library))) {}

upath VTXInstallation::platform_directory() const { return root_ / "bin" / "zarch64"; }

upath VTXInstallation::worker_program() const { return platform_directory() / "zeb_worker"; }

boost::optional<ZPKInfo> VTXInstallation::zpk_info(const ZPKFile& archive) const {
  const ZPKInfo info = read_zpk_info(archive);
  return boost::make_optional(info.runtime == version_, info);
}

void VTXInstallation::extract_zpk(const ZPKFile& archive, const upath& destination,
                                  const std::stop_token& stop) const {
  const ZPKInfo manifest = vtx_install::extract_zpk(archive, destination, {}, stop);
  if (!native_) return;
  // A library that the master can't vouch for would replace a working version by one that no
  // worker can load.
  if (!manifest.library) {
    BOOST_THROW_EXCEPTION(
        std::runtime_error(R"(manifest.json needs a "library" such as "libcalc.so")"));
  }
  const std::filesystem::path name(*manifest.library);
  if (name.is_absolute() || std::ranges::find(name, "..") != name.end()) {
    BOOST_THROW_EXCEPTION(
        std::runtime_error("the library '" + *manifest.library + "' lies outside the component"));
  }
  check_shared_object(destination / name, native_entry_point);
}

boost::shared_ptr<zu::process::process> VTXInstallation::make_worker_process(
    const VTXArgContext& arguments, const zu::process::stdout_redirect& std_out,
    const zu::process::stderr_redirect& std_err) const {
  return boost::make_shared<zu::process::process>(
      zu::process::command{worker_program(), to_arguments(arguments)},
      zu::process::context{.std_in = zu::process::discard(),
                           .std_out = std_out,
                           .std_err = std_err,
                           .detached_process = true});
}

std::ostream& operator<<(std::ostream& out, const VTXInstallation& installation) {
  return out << installation.vtx_root() << " (version " << installation.version() << ')';
}

}  // namespace torv::vtx_install
