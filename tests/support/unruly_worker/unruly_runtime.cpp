#include "tests/support/unruly_worker/unruly_runtime.hpp"

#include "tests/support/files.hpp"

namespace torv::test {

std::filesystem::path write_unruly_runtime(const std::filesystem::path& root) {
  const auto worker = root / "bin/zarch64/zeb_worker";
  write_file(root / "VERSION", "1.0\n");
  create_directories(worker.parent_path());
  create_symlink(UNRULY_WORKER, worker);
  return root;
}

}  // namespace torv::test
