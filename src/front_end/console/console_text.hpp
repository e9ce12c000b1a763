#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Between what an operator types or reads and the messages of a call.
namespace torv::master::front_end::console {

/// "COMPONENT FUNCTION NARGOUT [FIRST_INPUT]"
struct command_line {
  std::string component;
  std::string function;
  int nargout = 0;
  std::string first_input;
};

/// None for a line that lacks one of the three, or ends right after the count.
std::optional<command_line> parse_command_line(const std::string& line);

/// None unless the whole text is one number.
std::optional<double> parse_input(const std::string& text);

/// A `VORTAN_Params` with one scalar for each input.
std::string encode_params(int nargout, const std::vector<double>& inputs);

/// Prints the outputs of a `VORTAN_Result`, or "Error: " and why there are none.
void print_result(std::ostream& out, const std::string& encoded);

}  // namespace torv::master::front_end::console
