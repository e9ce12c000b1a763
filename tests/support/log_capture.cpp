#include "tests/support/log_capture.hpp"

#include <algorithm>
#include <mutex>

#include <boost/make_shared.hpp>

namespace torv::test {

/// A sink writes each record in one piece.
class log_capture::recorder : private std::streambuf, public std::ostream {
 public:
  recorder() : std::ostream(this) {}

  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    const std::string_view line(data, static_cast<std::size_t>(size) - 1);
    const std::lock_guard lock(mutex_);
    lines_.emplace_back(line.substr(line.find('[')));
    return size;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

log_capture::log_capture()
    : recorder_(boost::make_shared<recorder>()),
      activation_(recorder_, logging::log_format_type::text) {
  logging::config::instance()->set_filter_severity_level(logging::severity_level::progress);
}

std::vector<std::string> log_capture::lines() const { return recorder_->lines(); }

std::size_t log_capture::count(std::string_view text) const {
  const auto all = lines();
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& line) {
    return line.find(text) != std::string::npos;
  }));
}

}  // namespace torv::test
