#include "src/front_end/console/console_text.hpp"

#include <ostream>
#include <sstream>
#include <utility>

#include <boost/lexical_cast/try_lexical_convert.hpp>

#include "proto/torv.master.VORTANParams.pb.h"
#include "proto/torv.master.VORTANResult.pb.h"

namespace torv::master::front_end::console {
namespace {

std::uint64_t extent(const VORTAN_Array& array, int axis) {
  return axis < array.dimension_size() ? array.dimension(axis) : 1;
}

/// Doubles in two dimensions, with exactly the elements that the shape announces.
bool is_printable(const VORTAN_Array& array) {
  for (int axis = 2; axis < array.dimension_size(); ++axis) {
    if (array.dimension(axis) != 1) return false;
  }
  if (array.type() != VORTAN_Array::DOUBLE) return false;
  const std::uint64_t count = array.GetExtension(VORTAN_Array::qodouble).elements_size();
  const std::uint64_t rows = extent(array, 0);
  return rows == 0 || (count != 0 && count % rows == 0 && count / rows == extent(array, 1));
}

void print_name(std::ostream& out, const VORTAN_Array& array) {
  out << '<' << VORTAN_Array::QOType_Name(array.type()) << " array " << extent(array, 0);
  for (int axis = 1; axis < std::max(2, array.dimension_size()); ++axis) {
    out << 'x' << extent(array, axis);
  }
  out << ">\n";
}

/// The elements are stored column after column.
void print_matrix(std::ostream& out, const VORTAN_Array& array) {
  const auto& elements = array.GetExtension(VORTAN_Array::qodouble).elements();
  const int rows = static_cast<int>(extent(array, 0));
  for (int row = 0; row < rows; ++row) {
    for (int i = row; i < elements.size(); i += rows) out << (i == row ? "" : ",") << elements[i];
    out << (row + 1 < rows ? ";\n" : "\n");
  }
}

}  // namespace

std::optional<command_line> parse_command_line(const std::string& line) {
  std::istringstream words(line);
  command_line command;
  if (!(words >> command.component >> command.function >> command.nargout).good()) return {};
  std::getline(words, command.first_input);
  return command;
}

std::optional<double> parse_input(const std::string& text) {
  double value = 0;
  if (!boost::conversion::try_lexical_convert(text, value)) return {};
  return value;
}

std::string encode_params(int nargout, const std::vector<double>& inputs) {
  VORTAN_Params params;
  params.set_nargout(nargout);
  for (const double input : inputs) {
    VORTAN_Array& array = *params.add_rhs();
    array.set_type(VORTAN_Array::DOUBLE);
    array.add_dimension(1);
    array.MutableExtension(VORTAN_Array::qodouble)->add_elements(input);
  }
  return params.SerializeAsString();
}

void print_result(std::ostream& out, const std::string& encoded) {
  VORTAN_Result result;
  if (!result.ParsePartialFromString(encoded) || !result.IsInitialized()) {
    out << "Error: the reply is not a valid result\n";
  } else if (result.has_error()) {
    out << "Error: " << result.error().message() << '\n';
  } else {
    for (const VORTAN_Array& array : result.lhs()) {
      is_printable(array) ? print_matrix(out, array) : print_name(out, array);
      out << '\n';
    }
  }
  out.flush();
}

}  // namespace torv::master::front_end::console
