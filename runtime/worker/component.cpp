#include "runtime/worker/component.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <dlfcn.h>

#include <boost/json/parse.hpp>

namespace torv::runtime {
namespace {

namespace fs = std::filesystem;

std::string library_in_manifest(const fs::path& directory) {
  std::ifstream file(directory / "manifest.json");
  if (!file) throw std::runtime_error("cannot read manifest.json");
  const boost::json::value manifest = boost::json::parse(file);
  const auto* library =
      manifest.is_object() ? manifest.get_object().if_contains("library") : nullptr;
  if (!library || !library->is_string()) throw std::runtime_error("the manifest names no library");
  return std::string(library->get_string());
}

fs::path resolve_inside(const fs::path& directory, const std::string& name) {
  const fs::path root = fs::canonical(directory);
  fs::path file = fs::canonical(root / name);
  if (std::mismatch(root.begin(), root.end(), file.begin(), file.end()).first != root.end()) {
    throw std::runtime_error("the library '" + name + "' lies outside the component");
  }
  return file;
}

}  // namespace

component::component(const fs::path& directory)
    : library_name_(library_in_manifest(directory)),
      // Local, so that two versions of one component keep their symbols apart.
      library_(::dlopen(resolve_inside(directory, library_name_).c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (!library_) throw std::runtime_error(::dlerror());
  const auto table =
      reinterpret_cast<decltype(&zeb_functions_v1)>(::dlsym(library_.get(), "zeb_functions_v1"));
  if (!table) throw std::runtime_error(library_name_ + " has no table of functions");
  try {
    functions_ = table();
  } catch (const std::exception& error) {
    // The exception's own class may be about to be unloaded.
    throw std::runtime_error(error.what());
  } catch (...) {
    throw std::runtime_error(library_name_ + " threw what is no std::exception for its table");
  }
  if (!functions_) throw std::runtime_error(library_name_ + " gives no table of functions");
}

const zeb::function* component::find(const std::string& name) const {
  const auto found = functions_->find(name);
  return found == functions_->end() ? nullptr : &found->second;
}

void component::unload::operator()(void* library) const { ::dlclose(library); }

}  // namespace torv::runtime
