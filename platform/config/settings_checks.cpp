#include "platform/config/settings_checks.hpp"

#include <algorithm>

#include <unistd.h>

#include "foundation/util/filesystem.hpp"
#include "foundation/util/ssl/init_ssl_context.hpp"
#include "platform/vtx_install/installation.hpp"

namespace torv::config::checks {
namespace {

using util::filesystem::canonicalize;
using zu::filesystem::upath;

problem problem_if(bool wrong, std::string text) { return {wrong, std::move(text)}; }

bool verifies_peers(const util::ssl::SslContext& tls) {
  return tls.verify_peer != util::ssl::peer_verification::none;
}

template <class Measure>
problem check_target(const boost::optional<TriggerAndTarget<Measure>>& limit,
                     const std::string& trigger_option) {
  if (!limit || !limit->target()) return boost::none;
  if (!limit->trigger()) return "needs " + trigger_option;
  return problem_if(*limit->target() > *limit->trigger(), "must not be above " + trigger_option);
}

struct precious_folder {
  std::string role;
  upath path;
};

std::vector<precious_folder> precious_folders(const ServerSettings& settings) {
  std::vector<precious_folder> folders;
  const auto add = [&](const char* role, const boost::optional<upath>& path) {
    if (path && !path->empty()) folders.push_back({role, *path});
  };
  add("the current directory", zu::filesystem::get_current_path());
  add("the home directory", upath(zu::i18n::getenv("HOME")));
  add("the configuration", upath(std::filesystem::path("config")));
  add("the auto-deploy folder", settings.auto_deploy_root());
  for (const upath& root : settings.vtx_root()) add("a runtime root", root);
  add("the log folder", settings.log_root());
  add("the log archive", settings.log_archive_root());
  add("the pid folder", settings.pid_root());
  add("the endpoint folder", settings.endpoint_root());
  return folders;
}

bool is_or_contains(const upath& outer, const upath& inner) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

/// A path that can't be resolved, such as another user's home, is taken as it is written.
upath resolve_if_possible(const upath& path) {
  try {
    return canonicalize(path);
  } catch (const std::filesystem::filesystem_error&) {
    return std::filesystem::absolute(path).lexically_normal();
  }
}

}  // namespace

problem certificate(const ServerSettings& settings) {
  if (!settings.https()) return boost::none;
  const auto& tls = settings.https()->ssl_context();
  if (!tls.cert) return std::string("is needed with --https");
  return util::ssl::certificate_problem(tls);
}

problem private_key(const ServerSettings& settings) {
  if (!settings.https()) return boost::none;
  const auto& tls = settings.https()->ssl_context();
  if (!tls.key) return std::string("is needed with --https");
  return util::ssl::private_key_problem(tls);
}

problem authorities(const ServerSettings& settings) {
  if (!settings.https()) return boost::none;
  return util::ssl::authorities_problem(settings.https()->ssl_context());
}

problem revocation_lists(const ServerSettings& settings) {
  if (!settings.https()) return boost::none;
  return util::ssl::revocation_list_problem(settings.https()->ssl_context());
}

problem peer_verification(const ServerSettings& settings) {
  if (!settings.https()) return boost::none;
  const auto& tls = settings.https()->ssl_context();
  return problem_if(verifies_peers(tls) && !tls.ca, "needs --tls-ca to verify against");
}

problem allowed_clients(const ServerSettings& settings) {
  if (!settings.https()) return boost::none;
  const auto& tls = settings.https()->ssl_context();
  return problem_if(!tls.allowed_clients().empty() && !verifies_peers(tls),
                    "needs --tls-verify-peer optional or required");
}

problem runtime_roots(const ServerSettings& settings) {
  for (const upath& root : settings.vtx_root()) {
    const upath worker = vtx_install::VTXInstallation(root).worker_program();
    if (::access(worker.c_str(), X_OK) != 0 || !std::filesystem::is_regular_file(worker)) {
      return "'" + root.native() + "' is no runtime: expected a program '" + worker.native() + "'";
    }
  }
  return boost::none;
}

problem extraction_root(const ServerSettings& settings) {
  const upath root = canonicalize(settings.extract_root());
  for (const auto& [role, path] : precious_folders(settings)) {
    if (is_or_contains(root, resolve_if_possible(path))) {
      return "'" + settings.extract_root().native() +
             "' is wiped at every start, and must not be or contain " + role + " ('" +
             path.native() + "')";
    }
  }
  return boost::none;
}

problem memory_target(const ServerSettings& settings) {
  const auto pools = settings.worker_pool_settings().value_or(WorkerPoolSettings());
  return check_target(pools.memory_limit(), "--worker-memory-trigger");
}

problem queue_time_target(const ServerSettings& settings) {
  const auto pools = settings.worker_pool_settings().value_or(WorkerPoolSettings());
  return check_target(pools.queue_time(), "--queue-time-trigger");
}

problem control_port(const ServerSettings& settings) {
  return problem_if(settings.control_port() && !settings.endpoint_root(),
                    "needs --endpoint-root, where the channel's port is published");
}

}  // namespace torv::config::checks
