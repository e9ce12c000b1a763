#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "runtime/include/zeb/function.hpp"

namespace torv::runtime {

/// One deployed version of a component, loaded for as long as this object lives.
class component {
 public:
  /// Loads the library that the manifest in `directory` names, which must lie in that directory.
  /// Throws `std::exception` with the reason.
  explicit component(const std::filesystem::path& directory);

  /// Null when its table has no such function.
  const zeb::function* find(const std::string& name) const;

  const std::string& library_name() const { return library_name_; }

 private:
  struct unload {
    void operator()(void* library) const;
  };

  std::string library_name_;
  std::unique_ptr<void, unload> library_;
  const zeb::function_table* functions_ = nullptr;
};

}  // namespace torv::runtime
