#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/logging/core.hpp"

namespace torv::test {

/// Collects the log, at every severity, for as long as it lives. Any thread may read it.
class log_capture {
 public:
  log_capture();

  /// Each record without its time: "[2] Master started key=value".
  std::vector<std::string> lines() const;
  /// The number of records that hold `text`.
  std::size_t count(std::string_view text) const;
  bool contains(std::string_view text) const { return count(text) != 0; }

 private:
  class recorder;
  boost::shared_ptr<recorder> recorder_;
  logging::scoped_stream_activation activation_;
};

}  // namespace torv::test
