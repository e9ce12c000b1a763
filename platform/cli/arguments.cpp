#include "platform/cli/arguments.hpp"

#include <stdexcept>

namespace torv::cli {
namespace {

ustring_arg_range parse_next(const ustring_arg_range& range,
                             const std::vector<arg_parser>& parsers) {
  for (const arg_parser& parser : parsers) {
    if (const auto rest = parser(range)) return *rest;
  }
  throw std::invalid_argument("unknown argument '" + zu::to_bytes(range.front()) + "'");
}

}  // namespace

void parse_ustring_args(const ustring_args& arguments, const std::vector<arg_parser>& parsers) {
  for (ustring_arg_range rest = arguments; !rest.empty();) rest = parse_next(rest, parsers);
}

}  // namespace torv::cli
