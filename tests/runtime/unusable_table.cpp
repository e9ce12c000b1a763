// A component whose library passes every check of the master, and whose table of functions can't be
// had: it gives none, or throws what is no std::exception.

#include <zeb/function.hpp>

const zeb::function_table* zeb_functions_v1() {
#ifdef THROWS
  throw 42;
#else
  return nullptr;
#endif
}
