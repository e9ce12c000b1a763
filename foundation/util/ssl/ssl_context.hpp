#pragma once

#include <map>
#include <set>
#include <string>

#include <boost/optional.hpp>

#include "foundation/zu/upath.hpp"
#include "foundation/zu/ustring.hpp"

namespace torv::util::ssl {

/// Whether a client is asked for a certificate. One that it presents must always be valid.
enum class peer_verification { none, optional, required };

/// For each certificate common name, the components that it may call; an empty set allows all.
using client_table = std::map<std::string, std::set<zu::ustring>>;

/// The TLS settings of a listener. All files are PEM.
struct SslContext {
  boost::optional<zu::filesystem::upath> cert;
  boost::optional<zu::filesystem::upath> key;
  boost::optional<zu::filesystem::upath> key_password_file;
  boost::optional<zu::filesystem::upath> ca;
  boost::optional<zu::filesystem::upath> crl;
  peer_verification verify_peer = peer_verification::none;
  /// An OpenSSL cipher list.
  boost::optional<std::string> ciphers;
  client_table clients;
  bool allow_unlisted_clients = false;

  const client_table& allowed_clients() const { return clients; }
  /// The answer for a client that a non-empty table does not list.
  bool allow_all_clients() const { return allow_unlisted_clients; }
};

}  // namespace torv::util::ssl
