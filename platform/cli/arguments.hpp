#pragma once

#include <deque>
#include <vector>

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/range/iterator_range_core.hpp>

#include "foundation/zu/ustring.hpp"

namespace torv::cli {

using ustring_args = std::deque<zu::ustring>;
using ustring_arg_range = boost::iterator_range<ustring_args::const_iterator>;
using optional_ustring_arg_range = boost::optional<ustring_arg_range>;

/// Is offered the arguments that are left, at least one. Returns those left after the ones it has
/// taken, or none when it does not know the first.
using arg_parser = boost::function<optional_ustring_arg_range(const ustring_arg_range&)>;

/// Gives each position to the first parser that knows it. Throws when none does.
void parse_ustring_args(const ustring_args& arguments, const std::vector<arg_parser>& parsers);

}  // namespace torv::cli
