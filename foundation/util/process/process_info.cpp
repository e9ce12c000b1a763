#include "foundation/util/process/process_info.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>

#include "foundation/util/text.hpp"
#include "foundation/zu/process.hpp"

namespace torv::util::process {
namespace {

struct process_stat {
  pid_t parent = 0;
  double ticks = 0;
};

std::optional<process_stat> read_stat(pid_t id) {
  std::string text;
  std::ifstream file("/proc/" + std::to_string(id) + "/stat");
  std::getline(file, text, '\0');

  // The command's name stands in parentheses and may hold anything, parentheses too.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 1));

  process_stat stat;
  std::string skipped;
  fields >> skipped >> stat.parent;
  for (int i = 0; i < 9; ++i) fields >> skipped;
  double user = 0, system = 0, children_user = 0, children_system = 0;
  if (!(fields >> user >> system >> children_user >> children_system)) return std::nullopt;
  stat.ticks = user + system + children_user + children_system;
  return stat;
}

/// Whether /proc has no entry for the process any more: it has ended and been reaped. Asked once a
/// read has failed, so that a failure for any other reason, such as files that are refused to us or
/// that we can't parse, stays an error. A zombie's files read as ever.
bool has_gone(pid_t id) {
  std::error_code refused;
  return !std::filesystem::exists("/proc/" + std::to_string(id), refused) && !refused;
}

using children_by_parent = std::map<pid_t, std::vector<pid_t>>;

children_by_parent scan_processes() {
  children_by_parent children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto id = parse_number<pid_t>(entry.path().filename().native());
    if (!id) continue;
    if (const auto stat = read_stat(*id)) children[stat->parent].push_back(*id);
  }
  return children;
}

void append_tree(pid_t root, children_by_parent& children, std::vector<pid_t>& tree) {
  tree.push_back(root);
  // Taken out, since a scan is no snapshot and ids that were reused could form a loop.
  if (const auto found = children.extract(root)) {
    for (const pid_t child : found.mapped()) append_tree(child, children, tree);
  }
}

}  // namespace

proc_info_read_error::proc_info_read_error(pid_t id)
    : runtime_error("Error reading process information for process ID " + std::to_string(id)) {}

std::optional<double> get_cpu_time(pid_t id) {
  if (const auto stat = read_stat(id)) {
    return stat->ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  if (has_gone(id)) return std::nullopt;
  BOOST_THROW_EXCEPTION(proc_info_read_error(id));
}

std::optional<std::size_t> working_set_size(pid_t id) {
  try {
    return zu::process::working_set_size(id);
  } catch (const boost::system::system_error&) {
    if (has_gone(id)) return std::nullopt;
    BOOST_THROW_EXCEPTION(proc_info_read_error(id));
  }
}

std::vector<pid_t> process_tree(pid_t root) {
  children_by_parent children = scan_processes();
  std::vector<pid_t> tree;
  append_tree(root, children, tree);
  return tree;
}

}  // namespace torv::util::process
