// The component that every runtime brings along, so that an operator can see that it works.

#include <zeb/function.hpp>

ZEB_FUNCTIONS({"echo", [](zeb::Params& params, zeb::Result& result) {
                 result.mutable_lhs()->Swap(params.mutable_rhs());
               }})
