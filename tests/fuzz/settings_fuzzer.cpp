// A main configuration, in either format. It is accepted, or refused with a reason.

#include <sstream>

#include "foundation/zu/diag.hpp"
#include "platform/config/options.hpp"
#include "platform/instance/main_config.hpp"

namespace torv {
namespace {

void check(const cli::ustring_args& arguments) {
  config::ServerSettings settings;
  std::ostringstream reason;
  // A true result is an error. Refused settings go no further, but the refusal must have written
  // something.
  if (config::parse_settings(settings, arguments, reason)) return ZU_ASSERT(reason.tellp() > 0);

  std::vector<zu::ustring> problems;
  std::set<zu::ustring> names;
  const bool valid = !config::validate_settings(settings, problems, names);
  ZU_ASSERT(valid == problems.empty());
  // Runs for valid settings too, with an empty list of problems.
  config::report_problems(problems, names, reason);
}

cli::ustring_args to_arguments(const std::string& text) {
  std::istringstream lines(text);
  // The first character alone chooses the format, so XML after a leading blank is read as legacy
  // lines.
  if (!text.starts_with('<')) return instance::parse_legacy_config_lines(lines);
  try {
    return instance::parse_xml_config(text, "main_config.xml");
  } catch (const std::runtime_error&) {
    // Refused XML goes on as an empty list of arguments.
    return {};
  }
}

}  // namespace
}  // namespace torv

extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  torv::check(torv::to_arguments({data, size}));
  return 0;
}
