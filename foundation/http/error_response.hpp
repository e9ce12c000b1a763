#pragma once

#include <string_view>

#include "foundation/http/response.hpp"
#include "foundation/logging/logger.hpp"
#include "foundation/service/work_id.hpp"

namespace torv::http {

/// A response without a body. Its status line holds the message, each control character a blank,
/// and the request's id, by which a client's report is found in the log.
class error_response final : public empty_response {
 public:
  error_response(boost::asio::io_context& owner, const service::work_id_type& id, unsigned status,
                 std::string_view message, disposition after);

  unsigned status_code() override { return status_; }
  const char* reason_phrase() override { return text_.c_str(); }
  disposition connection_disposition() override { return disposition_; }

 private:
  const unsigned status_;
  const std::string text_;
  const disposition disposition_;
};

response_ptr make_error_response(boost::asio::io_context& owner, const service::work_id_type& id,
                                 unsigned status, std::string_view message,
                                 disposition after = disposition::keep_if_allowed);

/// Records what a request is answered with: as routine, or from status 500 on as a failure.
void log_error_response(const logging::logger& logger, const service::work_id_type& id,
                        unsigned status, std::string_view message);

/// How a dispatcher stage refuses a request: the response that it carries is the answer.
class do_not_continue : public std::runtime_error {
 public:
  explicit do_not_continue(response_ptr answer)
      : runtime_error("do not continue"), answer_(std::move(answer)) {}
  do_not_continue(boost::asio::io_context& owner, const service::work_id_type& id, unsigned status,
                  const std::string& message)
      : runtime_error(message), answer_(make_error_response(owner, id, status, message)) {}

  const response_ptr& answer() const { return answer_; }

 private:
  response_ptr answer_;
};

}  // namespace torv::http
