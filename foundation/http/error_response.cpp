/*
 * Builds the bodiless answers to refused requests and logs them. The reason text is composed once,
 * in the constructor, and owned by the response, so the pointer it hands out stays good as long as
 * the response does.
 */
#include "foundation/http/error_response.hpp"

#include <sstream>

namespace torv::http {
namespace {

std::string make_reason(std::string_view message, const service::work_id_type& id) {
  std::ostringstream text;
  // Unsigned, since as a negative char a byte from 0x80 on would compare below the blank and be
  // replaced. A line break in the message would end the status line early.
  for (const unsigned char c : message) text.put(c < ' ' || c == 0x7f ? ' ' : static_cast<char>(c));
  text << " (request id=" << id << ")";
  return text.str();
}

}  // namespace

error_response::error_response(boost::asio::io_context& owner, const service::work_id_type& id,
                               unsigned status, std::string_view message, disposition after)
    : empty_response(owner),
      status_(status),
      text_(make_reason(message, id)),
      disposition_(after) {}

response_ptr make_error_response(boost::asio::io_context& owner, const service::work_id_type& id,
                                 unsigned status, std::string_view message, disposition after) {
  return util::make_intrusive<error_response>(owner, id, status, message, after);
}

void log_error_response(const logging::logger& logger, const service::work_id_type& id,
                        unsigned status, std::string_view message) {
  using logging::severity_level;
  TORV_LOG_AT(logger, status < 500 ? severity_level::progress : severity_level::failure)
      << "generating error response (code = " << status << ", message = '" << message
      << "', request = " << id << ")";
}

}  // namespace torv::http
