#include "src/common/profile_directives.hpp"

#include "foundation/logging/logger.hpp"

namespace torv::master {
namespace {

/// 0 for a name that is no category.
unsigned long mask_of(std::string_view category) {
  if (category.empty()) return ~0UL;
  for (const auto& [name, flag] : ProfileState::names_and_values) {
    if (name == category) return flag;
  }
  return 0;
}

}  // namespace

void apply_profile_directives(ProfileState& profile,
                              const std::vector<config::ProfileDirective>& directives,
                              boost::optional<std::string&> applied,
                              boost::optional<std::string&> rejected) {
  for (const auto& directive : directives) {
    const std::string& category = directive.category();
    const unsigned long mask = mask_of(category);
    if (mask == 0) {
      TORV_LOG(logging::logger(), warning)
          << "profile setting contains invalid object type: " << category << "; ignoring";
      if (rejected) append_word(*rejected, category);
      continue;
    }
    directive.on() ? profile.enable(mask) : profile.disable(mask);
    if (applied && !category.empty()) append_word(*applied, category);
  }
}

std::vector<config::ProfileDirective> parse_profile_directives(std::string_view argument) {
  std::size_t blank = argument.find(' ');
  const bool on = argument.substr(0, blank) == "on";
  if (blank == std::string_view::npos) return {{on, ""}};

  std::vector<config::ProfileDirective> directives;
  while (blank != std::string_view::npos) {
    argument.remove_prefix(blank + 1);
    blank = argument.find(' ');
    directives.push_back({on, std::string(argument.substr(0, blank))});
  }
  return directives;
}

}  // namespace torv::master
