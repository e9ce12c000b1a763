// A component whose library passes every check of the master and then gives no table of functions.

#include <zeb/function.hpp>

const zeb::function_table* zeb_functions_v1() { return nullptr; }
