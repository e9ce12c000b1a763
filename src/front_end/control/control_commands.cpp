// The commands of the control channel.

#include <map>
#include <string_view>

#include <unistd.h>

#include "platform/config/product.hpp"
#include "src/common/profile_directives.hpp"
#include "src/front_end/control/control_service.hpp"

namespace torv::master::front_end {
namespace {

// The first line of most replies.
const std::string status_success = "0\n";
const std::string status_failure = "-1\n";

std::string statistics_reply(const ProfileState& profile, const std::string& argument) {
  if (argument != "get") return status_failure + "Unsupported command\n";
  try {
    return status_success + profile.get_json_statistics() + '\n';
  } catch (const std::exception& error) {
    return status_failure + error.what() + '\n';
  } catch (...) {
    return status_failure + "Unknown exception\n";
  }
}

std::string profile_reply(ProfileState& profile, const std::string& argument) {
  if (argument.empty()) {
    std::string enabled;
    std::string disabled;
    profile.get_enabled_disabled_names(enabled, disabled);
    return status_success + enabled + '\n' + disabled + '\n';
  }
  std::string applied;
  std::string rejected;
  apply_profile_directives(profile, parse_profile_directives(argument), applied, rejected);
  return (rejected.empty() ? status_success : status_failure) + applied + '\n' + rejected + '\n';
}

}  // namespace

void ControlService::dispatch_command(const std::string& word, const std::string& argument) {
  static const std::map<std::string_view, void (ControlService::*)(const std::string&)> commands{
      {"ping", &ControlService::handle_ping},
      {"stop", &ControlService::handle_stop},
      {"close", &ControlService::handle_close},
      {"support_info", &ControlService::handle_support_info},
      {"profile", &ControlService::handle_profile},
      {"statistics", &ControlService::handle_statistics}};

  const auto command = commands.find(word);
  if (command != commands.end()) return (this->*command->second)(argument);
  TORV_LOG(log_, failure) << "Unknown command";
  reset_and_accept_next();
}

void ControlService::handle_ping(const std::string&) {
  TORV_LOG(log_, progress) << "Ping command";
  reply("ack " + std::to_string(::getpid()) + '\n',
        {"ACK sent out successfully", "Failed to write ACK"});
}

void ControlService::handle_stop(const std::string&) {
  TORV_LOG(log_, progress) << "Stop command";
  owes_stop_reply_ = true;
  stop_accepting();
  stop_subordinate();
}

void ControlService::handle_close(const std::string&) {
  TORV_LOG(log_, progress) << "Close command";
  reset_and_accept_next();
}

void ControlService::handle_support_info(const std::string&) {
  TORV_LOG(log_, progress) << "Support Info command1";
  reply(status_success + "ZEB Version:                " + config::product_version() + ' ' +
            config::runtime_release_name() + '\n',
        {"Write support-info reply succeeded", "Failed to flush support-info reply to the peer"});
}

void ControlService::handle_profile(const std::string& argument) {
  reply(profile_reply(*profile_, argument), {"Write profile command reply succeeded",
                                             "Failed to flush profile command reply to the peer"});
}

void ControlService::handle_statistics(const std::string& argument) {
  reply(statistics_reply(*profile_, argument),
        {"Write statistics command reply succeeded",
         "Failed to flush statistics command reply to the peer"});
}

}  // namespace torv::master::front_end
