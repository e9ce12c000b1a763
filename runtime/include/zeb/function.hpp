#pragma once

// All that the author of a component includes:
//
//     void twice(const zeb::Params& params, zeb::Result& result) { ... }
//     ZEB_FUNCTIONS({"twice", twice})

#include <functional>
#include <map>
#include <string>

#include "proto/torv.master.VORTANParams.pb.h"
#include "proto/torv.master.VORTANResult.pb.h"

namespace zeb {

using Array = torv::master::VORTAN_Array;
using Params = torv::master::VORTAN_Params;
using Result = torv::master::VORTAN_Result;

/// Fills the result, which comes empty. It may take the parameters as const, or move their arrays
/// into the result. An exception becomes the result's `error`.
///
/// A worker process runs one call at a time.
using function = std::function<void(Params&, Result&)>;

/// Only what is in a component's table can be called.
using function_table = std::map<std::string, function>;

}  // namespace zeb

/// What a worker looks for in a component's library.
extern "C" [[gnu::visibility("default")]] const zeb::function_table* zeb_functions_v1();

/// Defines the component's table, from pairs of a name and a function. Once in a component, outside
/// any namespace.
#define ZEB_FUNCTIONS(...)                               \
  const zeb::function_table* zeb_functions_v1() {        \
    static const zeb::function_table table{__VA_ARGS__}; \
    return &table;                                       \
  }
