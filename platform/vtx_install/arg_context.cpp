#include "platform/vtx_install/arg_context.hpp"

namespace torv::vtx_install {

std::vector<std::string> to_arguments(const VTXArgContext& context) {
  std::vector<std::string> arguments;
  const auto add = [&](const auto&... words) { (arguments.emplace_back(words), ...); };

  add("--endpoint", context.endpoint(), "--token", std::to_string(context.token()));
  if (const auto& root = context.log_root()) add("--log-root", root->native());
  if (const auto& root = context.pid_root()) add("--pid-root", root->native());
  if (const auto& limit = context.request_size_limit()) {
    add("--request-size-limit", std::to_string(*limit));
  }
  if (context.merge_worker_streams()) add("--merge-worker-streams");
  if (context.no_display()) add("--no-display");
  if (context.hide_vortan_error_stack()) add("--hide-vortan-error-stack");
  if (context.use_single_comp_thread()) add("--use-single-comp-thread");
  return arguments;
}

}  // namespace torv::vtx_install
