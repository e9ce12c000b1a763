#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/optional.hpp>

#include "platform/config/server_settings.hpp"
#include "src/common/profile_state.hpp"

namespace torv::master {

/// Switches categories on and off, in order; a directive without a category switches all. The names
/// go into `applied` or, where there is no such category, into `rejected` and the log.
void apply_profile_directives(ProfileState& profile,
                              const std::vector<config::ProfileDirective>& directives,
                              boost::optional<std::string&> applied = {},
                              boost::optional<std::string&> rejected = {});

/// Reads "on NAME...", where any first word but "on" means off and no name means all.
std::vector<config::ProfileDirective> parse_profile_directives(std::string_view argument);

}  // namespace torv::master
