#pragma once

#include <string_view>
#include <vector>

#include <boost/function.hpp>

#include "platform/config/settings_checks.hpp"

namespace torv::config::detail {

/// The settings laid out flat, one member to an option, so that options may come in any order.
struct draft_settings : ServerSettings, util::ssl::SslContext {
  explicit draft_settings(const ServerSettings& settings);
  /// Puts the members back into their records.
  ServerSettings assemble() const;

  boost::optional<HttpSettings> https_endpoint;
  boost::optional<std::uint64_t> linger_threshold;
  boost::optional<std::uint64_t> memory_trigger;
  boost::optional<std::uint64_t> memory_target;
  boost::optional<util::duration> queue_time_trigger;
  boost::optional<util::duration> queue_time_target;
};

/// What an option does with its value.
struct option_action {
  std::string_view placeholder;  ///< empty for a flag, which takes no value
  std::string_view expected;
  /// False when the value is not what was expected.
  boost::function<bool(draft_settings&, std::string_view value)> apply;
};

struct option_spec {
  std::string_view name;
  option_action action;
  std::string_view help;
  checks::problem (*check)(const ServerSettings&) = nullptr;
};

/// Every option, in the order of the usage text.
const std::vector<option_spec>& option_table();

/// Null when there is no such option.
const option_spec* find_option(std::string_view name);

}  // namespace torv::config::detail
