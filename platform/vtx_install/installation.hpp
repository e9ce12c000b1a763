#pragma once

#include <iosfwd>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/util/version_number.hpp"
#include "foundation/zu/process.hpp"
#include "platform/vtx_install/arg_context.hpp"
#include "platform/vtx_install/zpk.hpp"

namespace torv::vtx_install {

/// One installed runtime: a folder with a worker program and a version. A plain value.
class VTXInstallation {
 public:
  /// Resolves `root`, and reads the version and whether the runtime is native once.
  explicit VTXInstallation(const zu::filesystem::upath& root);

  const zu::filesystem::upath& vtx_root() const { return root_; }
  const util::VersionNumber& version() const { return version_; }
  /// Whether its workers are the native worker, which loads the library that a manifest names: its
  /// `lib/` holds the library of messages that the native worker and its components link to. Any
  /// other runtime reads what it likes of an archive, and the master reads no more than `runtime`.
  bool is_native() const { return native_; }
  /// Where the worker program and the check component lie.
  zu::filesystem::upath platform_directory() const;
  zu::filesystem::upath worker_program() const;

  /// Set when this runtime can run the archive. Throws for one that is damaged or has no manifest.
  boost::optional<ZPKInfo> zpk_info(const ZPKFile& archive) const;
  /// Creates `destination` and fills it, or throws, also when this runtime is native and the
  /// manifest names no library that a native worker could load. Gives up once `stop` is requested.
  void extract_zpk(const ZPKFile& archive, const zu::filesystem::upath& destination,
                   const std::stop_token& stop = {}) const;

  /// Starts a worker in a process group of its own, reading from /dev/null. Throws when it can't.
  boost::shared_ptr<zu::process::process> make_worker_process(
      const VTXArgContext& arguments, const zu::process::stdout_redirect& std_out,
      const zu::process::stderr_redirect& std_err) const;

 private:
  zu::filesystem::upath root_;
  util::VersionNumber version_;
  bool native_;
};

/// "ROOT (version 1.0)".
std::ostream& operator<<(std::ostream& out, const VTXInstallation& installation);

}  // namespace torv::vtx_install
