/*
 * Throws `std::invalid_argument` out of line, leaving only the comparisons in the ring's inline
 * methods.
 */
#include "foundation/util/asio/circular_stream.hpp"

#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace torv::util::asio {

void basic_circular_stream::refuse(const char* complaint) {
  BOOST_THROW_EXCEPTION(std::invalid_argument(complaint));
}

}  // namespace torv::util::asio
