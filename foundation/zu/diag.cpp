/*
 * Ends the process with a located message, or turns errno into an exception.
 */
#include "foundation/zu/diag.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/system/system_error.hpp>

namespace zu::diag {

void terminate(std::string_view message, const boost::source_location& where) {
  // The precision bounds the read, as a string_view need not end in a null.
  std::fprintf(stderr, "Fatal: %.*s\n  at %s:%u in %s\n", static_cast<int>(message.size()),
               message.data(), where.file_name(), where.line(), where.function_name());
  std::abort();
}

void throw_errno(std::string_view what) {
  // Saved first, because building the string may change errno.
  const int error = errno;
  throw boost::system::system_error(error, boost::system::system_category(), std::string(what));
}

}  // namespace zu::diag
