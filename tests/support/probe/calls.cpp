#include "tests/support/probe/calls.hpp"

#include "proto/torv.master.VORTANParams.pb.h"
#include "proto/torv.master.VORTANResult.pb.h"

namespace torv::test {

using master::VORTAN_Array;

std::string params_with(const std::string& text) {
  master::VORTAN_Params params;
  params.set_nargout(1);
  VORTAN_Array& input = *params.add_rhs();
  input.set_type(VORTAN_Array::UINT8);
  input.MutableExtension(VORTAN_Array::uint8)->set_elements(text);
  return params.SerializeAsString();
}

std::string text_in(const std::string& bytes) {
  master::VORTAN_Result result;
  if (!result.ParseFromString(bytes)) return "error: not a result";
  if (result.lhs().empty()) return "error: " + result.error().ShortDebugString();
  return result.lhs(0).GetExtension(VORTAN_Array::uint8).elements();
}

std::filesystem::path probe_archive(int version) {
  return PROBE_DIRECTORY "/probe_" + std::to_string(version) + ".zpk";
}

std::filesystem::path native_runtime() { return RUNTIME_DIRECTORY; }

}  // namespace torv::test
