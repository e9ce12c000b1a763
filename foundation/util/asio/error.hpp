#pragma once

#include <boost/system/error_code.hpp>

namespace torv::util::asio::error {

/// The bytes on a stream are not the value that was expected.
boost::system::error_code serialization_error();
/// Bytes came where none was expected. Told apart from the above by its value alone: to whoever
/// waited for a value, it is the same fault, and it says the same.
boost::system::error_code unexpected_bytes();

}  // namespace torv::util::asio::error
