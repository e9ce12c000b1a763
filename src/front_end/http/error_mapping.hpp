#pragma once

#include <string>
#include <string_view>

#include "foundation/http/connection_info.hpp"
#include "foundation/http/error_response.hpp"

// How a call that fails is answered. Each of these also logs the answer.

namespace torv::master::front_end {

http::response_ptr make_error_response_with_log(const http::connection_info& connection,
                                                const service::work_id_type& id, unsigned status,
                                                std::string_view message);

/// For an error of the broker, the scheduler, a worker or the system.
http::response_ptr map_error_to_response(const http::connection_info& connection,
                                         const service::work_id_type& id,
                                         const boost::system::error_code& error);

[[noreturn]] void throw_do_not_continue(const http::connection_info& connection,
                                        const service::work_id_type& id, unsigned status,
                                        const std::string& message);

}  // namespace torv::master::front_end
