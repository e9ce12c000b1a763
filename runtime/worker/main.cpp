// zeb_worker: the native runtime's worker process.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include <unistd.h>

#include "foundation/util/published_file.hpp"
#include "runtime/worker/worker.hpp"

namespace {

using namespace torv::runtime;

constexpr int exit_usage = 2;

/// How long a function may still run, or the process take to end, once the master has gone.
constexpr std::chrono::seconds grace(1);

/// Ends the process after the master's end of the connection has closed, whatever the main thread
/// is doing by then. A killed master must leave no orphan.
void start_watchdog(const master_connection& master) {
  std::thread([socket = master.duplicate_socket()] {
    master_connection::wait_for_hang_up(socket);
    std::this_thread::sleep_for(grace);
    std::_Exit(EXIT_FAILURE);
  }).detach();
}

void run(const worker_options& options) {
  master_connection master(options.endpoint);
  start_watchdog(master);

  std::optional<torv::util::published_file> pid_file;
  if (options.pid_root) {
    pid_file.emplace(*options.pid_root / ("worker_" + std::to_string(options.token) + ".pid"),
                     std::to_string(::getpid()));
  }
  worker(options, master).serve();
}

}  // namespace

int main(int argc, const char** argv) {
  worker_options options;
  try {
    options = parse_worker_options({argv + 1, argv + argc});
  } catch (const std::invalid_argument& error) {
    std::cerr << "zeb_worker: " << error.what() << '\n' << worker_usage;
    return exit_usage;
  }

  try {
    run(options);
  } catch (const std::exception& error) {
    std::cerr << "zeb_worker: " << error.what() << '\n';
    return EXIT_FAILURE;
  }
}
