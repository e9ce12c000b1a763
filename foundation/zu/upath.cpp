#include "foundation/zu/upath.hpp"

namespace zu::filesystem {

upath upath::parent_path() const {
  return path_.has_relative_path() ? upath(path_.parent_path()) : upath();
}

std::ostream& operator<<(std::ostream& out, const upath& path) { return out << path.native(); }

bool exists(const upath& path) { return std::filesystem::exists(path); }

upath get_current_path() { return std::filesystem::current_path(); }

}  // namespace zu::filesystem
