#pragma once

#include <string_view>

#include "platform/config/server_settings.hpp"

/// The kinds of value that options take.
namespace torv::config::syntax {

template <class T>
struct of {
  std::string_view placeholder;  ///< stands for the value in the usage text
  std::string_view expected;     ///< completes "expected ..." when `parse` gives none
  boost::optional<T> (*parse)(std::string_view);
};

extern const of<unsigned> count;
extern const of<unsigned> thread_count;
extern const of<int> severity;
extern const of<std::uint64_t> size;
extern const of<util::duration> duration;
extern const of<util::duration> positive_duration;
extern const of<zu::filesystem::upath> file;
extern const of<zu::filesystem::upath> folder;
extern const of<zu::ustring> folder_name;
extern const of<zu::ustring> command;
extern const of<std::string> cipher_list;
extern const of<HttpSettings> endpoint;
extern const of<LogHandlerInfo> log_handler;
extern const of<ProfileDirective> profile_directive;
extern const of<util::ssl::peer_verification> peer_verification;
extern const of<util::ssl::client_table::value_type> allowed_client;

}  // namespace torv::config::syntax
