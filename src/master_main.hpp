#pragma once

#include <iosfwd>

namespace torv::master {

/// The whole server, from its command line to its exit code: 0 after a clean stop, else the value
/// of a master error code. It changes the current directory to the instance's root.
int main(std::istream& in, std::ostream& out, std::ostream& err, int argc, const char** argv);

}  // namespace torv::master
