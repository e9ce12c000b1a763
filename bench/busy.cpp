// A component that computes for 5 ms and then returns its inputs.

#include <ctime>

#include <zeb/function.hpp>

namespace {

void compute(zeb::Params& params, zeb::Result& result) {
  // The process's own time, so that waiting for a core does not count as work.
  const std::clock_t end = std::clock() + CLOCKS_PER_SEC / 200;
  while (std::clock() < end) continue;
  result.mutable_lhs()->Swap(params.mutable_rhs());
}

}  // namespace

ZEB_FUNCTIONS({"compute", compute})
