// The launcher. The server itself is the library.

#include <iostream>

#include "src/master_main.hpp"

int main(int argc, char** argv) {
  return torv::master::main(std::cin, std::cout, std::cerr, argc, const_cast<const char**>(argv));
}
