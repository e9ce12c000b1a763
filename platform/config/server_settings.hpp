#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "foundation/logging/format.hpp"
#include "foundation/util/duration.hpp"
#include "foundation/util/property.hpp"
#include "foundation/util/ssl/ssl_context.hpp"
#include "foundation/zu/upath.hpp"

// Plain values. Sizes are in bytes. What each setting does is said once, in the table of
// option_table.cpp.

namespace torv::config {

using util::property;
template <class T>
using optional_property = property<boost::optional<T>>;

/// Where a listener accepts connections.
struct HttpSettings {
  property<unsigned short> port;
  optional_property<zu::ustring> host;  ///< an IPv6 address without its brackets
  optional_property<std::uint64_t> linger_threshold;
};

struct HttpsSettings {
  property<HttpSettings> http;
  property<util::ssl::SslContext> ssl_context;
};

/// The pools act when a measure passes `trigger`, and aim for `target`. In valid settings the
/// trigger is present, and the target is absent or not above it.
template <class Measure>
struct TriggerAndTarget {
  optional_property<Measure> trigger;
  optional_property<Measure> target;
};
using WorkerMemoryLimit = TriggerAndTarget<std::uint64_t>;
using RequestQueueTime = TriggerAndTarget<util::duration>;

struct WorkerPoolSettings {
  optional_property<WorkerMemoryLimit> memory_limit;
  optional_property<RequestQueueTime> queue_time;
};

/// A shell command that reads the log on its standard input.
struct LogHandlerInfo {
  property<std::string> command;
  property<logging::log_format_type> format;
};

/// Switches one category of profiling; an empty category stands for all.
struct ProfileDirective {
  ProfileDirective(bool on, std::string category) : on(on), category(std::move(category)) {}

  property<bool> on;
  property<std::string> category;
};

struct ServerSettings {
  optional_property<HttpSettings> http;
  optional_property<HttpsSettings> https;
  optional_property<unsigned> num_threads;
  optional_property<std::uint64_t> request_size_limit;

  property<std::vector<zu::filesystem::upath>> vtx_root;
  property<zu::filesystem::upath> torv_root;
  property<zu::filesystem::upath> auto_deploy_root = std::filesystem::path("auto_deploy");
  property<zu::filesystem::upath> extract_root = std::filesystem::path(".zeb_deployed");

  optional_property<unsigned> num_workers;
  optional_property<zu::ustring> socket_root;
  optional_property<util::duration> worker_memory_check_interval;
  optional_property<util::duration> worker_restart_interval;
  optional_property<std::uint64_t> worker_restart_memory_limit;
  optional_property<util::duration> worker_restart_memory_limit_interval;
  optional_property<WorkerPoolSettings> worker_pool_settings;
  property<bool> wait_mode;
  property<bool> no_display;
  property<bool> hide_vortan_error_stack;
  property<bool> merge_worker_streams;
  property<bool> use_single_comp_thread;

  optional_property<zu::filesystem::upath> log_root;
  optional_property<zu::filesystem::upath> log_archive_root;
  optional_property<int> log_severity;
  optional_property<std::uint64_t> log_rotation_size;
  optional_property<std::uint64_t> log_archive_max_size;
  property<std::vector<LogHandlerInfo>> log_handler;
  property<bool> log_stdout;
  property<std::vector<ProfileDirective>> profile;

  optional_property<zu::filesystem::upath> endpoint_root;
  optional_property<zu::filesystem::upath> pid_root;
  optional_property<unsigned> control_port;
  optional_property<unsigned> start_listener;
  optional_property<zu::ustring> driver;
  property<bool> halt_on_segv;
  property<bool> detach_console;
  property<bool> disable_control_c;
  property<bool> show_server_structure;
  property<bool> no_banner;
};

}  // namespace torv::config
