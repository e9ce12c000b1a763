#pragma once

#include <string_view>

#include <boost/assert/source_location.hpp>

namespace zu::diag {

/// Ends the process over a broken invariant of our own, saying on standard error what and where.
[[noreturn]] void terminate(std::string_view message,
                            const boost::source_location& where = BOOST_CURRENT_LOCATION);

/// Throws the `boost::system::system_error` for `errno`.
[[noreturn]] void throw_errno(std::string_view what);

}  // namespace zu::diag

/// An invariant that is checked in every build.
#define ZU_ASSERT(condition) ((condition) ? void() : ::zu::diag::terminate(#condition))
