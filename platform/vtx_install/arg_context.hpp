#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "foundation/util/property.hpp"
#include "foundation/zu/upath.hpp"

namespace torv::vtx_install {

/// What a worker process is told when it starts.
struct VTXArgContext {
  util::property<std::string> endpoint;  ///< the path of the socket to connect back to
  util::property<std::uint64_t> token;
  util::property<boost::optional<zu::filesystem::upath>> log_root;
  util::property<boost::optional<zu::filesystem::upath>> pid_root;
  util::property<bool> merge_worker_streams;
  util::property<bool> no_display;
  util::property<bool> hide_vortan_error_stack;
  util::property<boost::optional<std::uint64_t>> request_size_limit;
  util::property<bool> use_single_comp_thread;
};

/// The worker's command line, without the program.
std::vector<std::string> to_arguments(const VTXArgContext& context);

}  // namespace torv::vtx_install
