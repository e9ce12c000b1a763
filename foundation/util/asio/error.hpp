#pragma once

#include <boost/system/error_code.hpp>

namespace torv::util::asio::error {

/// The bytes on a stream are not the value that was expected.
boost::system::error_code serialization_error();

}  // namespace torv::util::asio::error
