#include "runtime/worker/options.hpp"

#include <stdexcept>

#include "foundation/util/text.hpp"

namespace torv::runtime {
namespace {

std::uint64_t parse_number(const std::string& option, const std::string& text) {
  if (const auto number = util::parse_number<std::uint64_t>(text)) return *number;
  throw std::invalid_argument(option + " expects a number, not '" + text + "'");
}

}  // namespace

const char worker_usage[] =
    "usage: zeb_worker --endpoint PATH --token N [--log-root DIR] [--pid-root DIR]\n"
    "                  [--request-size-limit BYTES] [--merge-worker-streams] [--no-display]\n"
    "                  [--hide-vortan-error-stack] [--use-single-comp-thread]\n";

worker_options parse_worker_options(std::span<const char* const> arguments) {
  worker_options options;
  bool has_token = false;
  for (auto next = arguments.begin(); next != arguments.end();) {
    const std::string option = *next++;
    const auto value = [&]() -> std::string {
      if (next == arguments.end()) throw std::invalid_argument(option + " needs a value");
      return *next++;
    };

    if (option == "--endpoint") {
      options.endpoint = value();
    } else if (option == "--token") {
      options.token = parse_number(option, value());
      has_token = true;
    } else if (option == "--pid-root") {
      options.pid_root = value();
    } else if (option == "--request-size-limit") {
      options.request_size_limit = parse_number(option, value());
    } else if (option == "--hide-vortan-error-stack") {
      options.hide_error_stack = true;
    } else if (option == "--log-root") {
      value();  // what we print goes into the master's log
    } else if (option != "--merge-worker-streams" && option != "--no-display" &&
               option != "--use-single-comp-thread") {
      throw std::invalid_argument("unknown option '" + option + "'");
    }
  }
  if (options.endpoint.empty() || !has_token) {
    throw std::invalid_argument("--endpoint and --token are required");
  }
  return options;
}

}  // namespace torv::runtime
