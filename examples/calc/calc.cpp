// An example component: POST /calc/echo and POST /calc/add.

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <zeb/function.hpp>

namespace {

/// Returns its inputs.
void echo(zeb::Params& params, zeb::Result& result) {
  result.mutable_lhs()->Swap(params.mutable_rhs());
}

const zeb::Array::Double& real_doubles(const zeb::Array& array) {
  const zeb::Array::Double& doubles = array.GetExtension(zeb::Array::qodouble);
  if (array.type() != zeb::Array::DOUBLE || !doubles.imag_elements().empty()) {
    throw std::invalid_argument("add takes arrays of real doubles");
  }
  return doubles;
}

/// The element-wise sum of two arrays of doubles.
void add(const zeb::Params& params, zeb::Result& result) {
  if (params.rhs_size() != 2) throw std::invalid_argument("add takes two inputs");
  const auto& shape = params.rhs(0).dimension();
  const auto& other_shape = params.rhs(1).dimension();
  const auto& a = real_doubles(params.rhs(0)).elements();
  const auto& b = real_doubles(params.rhs(1)).elements();
  if (!std::equal(shape.begin(), shape.end(), other_shape.begin(), other_shape.end()) ||
      a.size() != b.size()) {
    throw std::invalid_argument("the inputs of add differ in shape");
  }

  zeb::Array& sum = *result.add_lhs() = params.rhs(0);
  auto& elements = *sum.MutableExtension(zeb::Array::qodouble)->mutable_elements();
  std::transform(a.begin(), a.end(), b.begin(), elements.begin(), std::plus());
}

}  // namespace

ZEB_FUNCTIONS({"echo", echo}, {"add", add})
