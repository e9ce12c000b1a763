#include "platform/config/option_table.hpp"

#include "platform/config/value_syntax.hpp"

namespace torv::config::detail {
namespace {

using draft = draft_settings;

// A repeated option replaces a single value, and adds to a collection.
void store(auto& member, const auto& value) { member = value; }

template <class T>
void store(property<std::vector<T>>& list, const T& value) {
  list().push_back(value);
}

void store(util::ssl::client_table& clients, const util::ssl::client_table::value_type& client) {
  auto& allowed = clients.insert(client).first->second;
  if (client.second.empty()) allowed.clear();  // the empty set allows every component
  if (!allowed.empty()) allowed.insert(client.second.begin(), client.second.end());
}

template <class T>
option_action value(auto member, const syntax::of<T>& syntax) {
  return {syntax.placeholder, syntax.expected,
          [member, parse = syntax.parse](draft& settings, std::string_view text) {
            const auto parsed = parse(text);
            if (parsed) store(settings.*member, *parsed);
            return parsed.has_value();
          }};
}

option_action flag(auto member) {
  return {"", "", [member](draft& settings, std::string_view) {
            store(settings.*member, true);
            return true;
          }};
}

template <class Measure>
void assemble_limit(optional_property<TriggerAndTarget<Measure>>& limit,
                    const boost::optional<Measure>& trigger,
                    const boost::optional<Measure>& target) {
  if (trigger || target) limit(TriggerAndTarget<Measure>{trigger, target});
}

}  // namespace

draft_settings::draft_settings(const ServerSettings& settings) : ServerSettings(settings) {
  if (!https()) return;
  https_endpoint = https()->http();
  static_cast<SslContext&>(*this) = https()->ssl_context();
}

ServerSettings draft_settings::assemble() const {
  ServerSettings settings = static_cast<const ServerSettings&>(*this);
  if (https_endpoint) {
    settings.https(HttpsSettings{*https_endpoint, static_cast<const SslContext&>(*this)});
  }
  if (linger_threshold && settings.http()) settings.http()->linger_threshold(linger_threshold);
  if (linger_threshold && settings.https()) {
    settings.https()->http().linger_threshold(linger_threshold);
  }

  auto pools = worker_pool_settings().value_or(WorkerPoolSettings());
  assemble_limit(pools.memory_limit, memory_trigger, memory_target);
  assemble_limit(pools.queue_time, queue_time_trigger, queue_time_target);
  if (pools.memory_limit() || pools.queue_time()) settings.worker_pool_settings(pools);
  return settings;
}

const std::vector<option_spec>& option_table() {
  // clang-format off
  static const std::vector<option_spec> table = {
    {"--http", value(&draft::http, syntax::endpoint),
     "Serve HTTP there. Port 0 lets the system choose."},
    {"--https", value(&draft::https_endpoint, syntax::endpoint),
     "Serve HTTPS there. Needs --tls-cert and --tls-key."},
    {"--num-threads", value(&draft::num_threads, syntax::thread_count),
     "Threads that serve connections. Default: 1."},
    {"--request-size-limit", value(&draft::request_size_limit, syntax::size),
     "Refuse a larger request body with status 413."},
    {"--http-linger-threshold", value(&draft::linger_threshold, syntax::size),
     "Drain a refused body up to this size; a larger one closes the connection."},

    {"--tls-cert", value(&draft::cert, syntax::file),
     "The server's certificate chain, in PEM.", checks::certificate},
    {"--tls-key", value(&draft::key, syntax::file),
     "The server's private key, in PEM.", checks::private_key},
    {"--tls-key-password-file", value(&draft::key_password_file, syntax::file),
     "Holds the passphrase of the private key."},
    {"--tls-ca", value(&draft::ca, syntax::file),
     "The authorities that client certificates are verified against, in PEM.",
     checks::authorities},
    {"--tls-crl", value(&draft::crl, syntax::file),
     "The lists of revoked client certificates, in PEM.", checks::revocation_lists},
    {"--tls-verify-peer", value(&draft::verify_peer, syntax::peer_verification),
     "Whether clients present a certificate. Default: none.", checks::peer_verification},
    {"--tls-ciphers", value(&draft::ciphers, syntax::cipher_list),
     "The ciphers to offer, as OpenSSL names them. Nothing below TLS 1.2 is spoken."},
    {"--tls-allow-client", value(&draft::clients, syntax::allowed_client),
     "Let that common name call those components, or all. May repeat.", checks::allowed_clients},
    {"--tls-allow-all-clients", flag(&draft::allow_unlisted_clients),
     "Also serve the clients that --tls-allow-client does not name."},

    {"--vtx-root", value(&draft::vtx_root, syntax::folder),
     "A runtime. May repeat. Without one, only /deal/deal is served.", checks::runtime_roots},
    {"--auto-deploy-root", value(&draft::auto_deploy_root, syntax::folder),
     "The folder whose .zpk archives are served. Default: auto_deploy."},
    {"--extract-root", value(&draft::extract_root, syntax::folder),
     "Where archives are unpacked; wiped at every start. Default: .zeb_deployed.",
     checks::extraction_root},
    {"--torv-root", value(&draft::torv_root, syntax::folder),
     "Where the server is installed. Default: $ZEB_INSTALL, or where this program is."},

    {"--num-workers", value(&draft::num_workers, syntax::count),
     "Worker processes; with several runtimes, the most for each. Default: 1."},
    {"--socket-root", value(&draft::socket_root, syntax::folder_name),
     "Where the workers' sockets are made. Default: the system's temporary folder."},
    {"--wait-mode", flag(&draft::wait_mode),
     "Start no workers; wait for workers that are started by hand."},
    {"--worker-restart-interval", value(&draft::worker_restart_interval, syntax::duration),
     "Replace a worker when it has run for this long."},
    {"--worker-restart-memory-limit", value(&draft::worker_restart_memory_limit, syntax::size),
     "Replace a worker that holds more memory than this."},
    {"--worker-restart-memory-limit-interval",
     value(&draft::worker_restart_memory_limit_interval, syntax::duration),
     "How long a worker may stay above that limit."},
    {"--worker-memory-check-interval",
     value(&draft::worker_memory_check_interval, syntax::positive_duration),
     "How often the memory of each worker is measured. Default: 22s."},
    {"--worker-memory-trigger", value(&draft::memory_trigger, syntax::size),
     "With several runtimes: stop workers when together they hold more than this."},
    {"--worker-memory-target", value(&draft::memory_target, syntax::size),
     "The memory to get back down to. Default: the trigger.", checks::memory_target},
    {"--queue-time-trigger", value(&draft::queue_time_trigger, syntax::duration),
     "With several runtimes: add a worker where calls wait longer. Default: 250ms."},
    {"--queue-time-target", value(&draft::queue_time_target, syntax::duration),
     "The waiting time to get back down to. Default: the trigger.", checks::queue_time_target},
    {"--merge-worker-streams", flag(&draft::merge_worker_streams),
     "Log a worker's standard error together with its standard output."},
    {"--hide-vortan-error-stack", flag(&draft::hide_vortan_error_stack),
     "Tell workers to leave the stack out of the errors that clients get."},
    {"--no-display", flag(&draft::no_display),
     "Tell workers to use no display."},
    {"--use-single-comp-thread", flag(&draft::use_single_comp_thread),
     "Tell workers to compute on one thread."},

    {"--log-root", value(&draft::log_root, syntax::folder),
     "Write the log to main.log in this folder."},
    {"--log-stdout", flag(&draft::log_stdout),
     "Write the log to standard output."},
    {"--log-severity", value(&draft::log_severity, syntax::severity),
     "The lowest to log: 0 progress, 2 milestones, 3 warnings, 4 failures. Default: 2."},
    {"--log-rotation-size", value(&draft::log_rotation_size, syntax::size),
     "Move main.log to the archive when it reaches this size; at least 1M."},
    {"--log-archive-root", value(&draft::log_archive_root, syntax::folder),
     "The folder for rotated logs. Default: the log root."},
    {"--log-archive-max-size", value(&draft::log_archive_max_size, syntax::size),
     "Delete the oldest rotated logs above this total. Default: no limit."},
    {"--log-handler", value(&draft::log_handler, syntax::log_handler),
     "Feed the log to a shell command. May repeat. Only with --log-root."},
    {"--profile", value(&draft::profile, syntax::profile_directive),
     "Switch the profiling records of requests, worker_pool or both. May repeat."},

    {"--pid-root", value(&draft::pid_root, syntax::folder),
     "Write pid files there. The master's keeps a second master from starting."},
    {"--endpoint-root", value(&draft::endpoint_root, syntax::folder),
     "Write the address of each listener there, as http, https and control."},
    {"--control-port", value(&draft::control_port, syntax::count),
     "Any number opens the control channel, in place of the console.", checks::control_port},
    {"--start-listener", value(&draft::start_listener, syntax::count),
     "Send the result of the start to this port of 127.0.0.1."},
    {"--driver", value(&draft::driver, syntax::command),
     "Run a shell command in place of the console, and stop when it ends."},
    {"--no-banner", flag(&draft::no_banner),
     "Don't print the product's name at the start."},
    {"--show-server-structure", flag(&draft::show_server_structure),
     "Print the tree of the server's components before the start."},
    {"--detach-console", flag(&draft::detach_console),
     "Let go of the terminal."},
    {"--disable-control-c", flag(&draft::disable_control_c),
     "Ignore Ctrl-C."},
    {"--halt-on-segv", flag(&draft::halt_on_segv),
     "On a segmentation fault, halt so that a debugger can be attached."},
  };
  // clang-format on
  return table;
}

const option_spec* find_option(std::string_view name) {
  for (const option_spec& option : option_table()) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace torv::config::detail
