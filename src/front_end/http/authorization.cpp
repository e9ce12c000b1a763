#include "src/front_end/http/authorization.hpp"

#include <ostream>

#include "foundation/i18n/i18n.hpp"

namespace torv::master::front_end {

bool HTTPSZpkAuthorizer::operator()(const boost::optional<std::string>& peer,
                                    const zu::ustring& component) const {
  if (allowed_clients_.empty()) return true;
  const auto entry = peer ? allowed_clients_.find(*peer) : allowed_clients_.end();
  if (entry == allowed_clients_.end()) return allow_all_clients_;
  return entry->second.empty() || entry->second.contains(component);
}

std::ostream& operator<<(std::ostream& out, const HTTPSZpkAuthorizer& authorizer) {
  out << '\n';
  for (const auto& [client, components] : authorizer.allowed_clients_) {
    out << client << " : ";
    for (const zu::ustring& name : components) out << i18n::ustring_to_utf8(name) << ' ';
    out << '\n';
  }
  return out;
}

bool logged_ssl_verify_callback::operator()(bool preverified,
                                            boost::asio::ssl::verify_context& context) const {
  using util::ssl::default_ssl_verify_callback;
  if (default_ssl_verify_callback()(preverified, context)) return true;
  TORV_LOG(*logger_, progress) << default_ssl_verify_callback::get_error_info(context);
  return false;
}

}  // namespace torv::master::front_end
