// A component archive. It is unpacked or refused, and either way leaves nothing but plain files and
// folders, within the limits and inside its destination.

#include <filesystem>

#include "foundation/util/filesystem.hpp"
#include "foundation/zu/diag.hpp"
#include "platform/vtx_install/zpk.hpp"

namespace torv::vtx_install {
namespace {

constexpr extraction_limits limits{.bytes = 1 << 16, .entries = 20};

void ignoring_refusal(auto action) {
  try {
    action();
  } catch (const std::runtime_error&) {
    // The one way in which an archive may fail.
  }
}

void unpack(std::string_view archive) {
  const util::filesystem::temporary_directory sandbox;
  const std::filesystem::path destination = sandbox.path().native() + "/destination";
  ignoring_refusal([&] { parse_manifest(archive); });
  ignoring_refusal([&] { read_zpk_info(archive); });
  ignoring_refusal([&] { extract_zpk(archive, destination, limits); });

  std::uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.path())) {
    ZU_ASSERT((entry.path().native() + "/").starts_with(destination.native() + "/"));
    ZU_ASSERT(!entry.is_symlink());
    if (!entry.is_directory()) bytes += entry.file_size();
  }
  ZU_ASSERT(bytes <= limits.bytes);
}

}  // namespace
}  // namespace torv::vtx_install

extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  torv::vtx_install::unpack({data, size});
  return 0;
}
