#pragma once

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>

/// Writes one record: `TORV_LOG(logger, warning) << "text " << value;`. When no sink wants the
/// record, neither the logger nor anything after it is evaluated.
#define TORV_LOG(logger, severity) TORV_LOG_AT(logger, ::torv::logging::severity_level::severity)

/// The same for a severity that is computed.
#define TORV_LOG_AT(logger, level)    \
  !::torv::logging::is_enabled(level) \
      ? void()                        \
      : ::torv::logging::detail::end_statement() & ::torv::logging::record(logger, level).stream()

namespace torv::logging {

/// The numbers are what the log shows and what an operator filters by.
enum class severity_level : int {
  progress = 0,
  milestone = 2,
  warning = 3,
  failure = 4,
  worker_stdout = 5,
  worker_stderr = 6,
  profile = 7,
};

using attribute_list = std::vector<std::pair<std::string, std::string>>;

/// The attributes that go with a set of records. A cheap value: one without attributes is a null
/// pointer, and a copy shares them until it sets one of its own.
///
/// Any number of threads may log through one logger, but none while its attributes are being set.
class logger {
 public:
  void set_attribute(const std::string& name, const std::string& value);

  template <class T>
  void set_attribute(const std::string& name, const T& value) {
    std::ostringstream text;
    text << value;
    set_attribute(name, text.str());
  }

  /// In the order in which they were first set.
  const attribute_list& attributes() const;

 private:
  std::shared_ptr<const attribute_list> attributes_;
};

/// One record being composed; it goes to the sinks when it is destroyed. Made by `TORV_LOG`.
class record {
 public:
  record(const logger& source, severity_level severity);
  record(const record&) = delete;
  record& operator=(const record&) = delete;
  ~record();

  std::ostream& stream() { return text_; }

 private:
  const logger& source_;
  severity_level severity_;
  std::ostringstream text_;
};

/// Prints as ", code = 4, message = internal error", the tail of a record about a failure.
struct code_and_message {
  boost::system::error_code code;
};
std::ostream& operator<<(std::ostream& out, const code_and_message& error);

namespace detail {

/// The lowest severity that is written; above all severities while there is no sink.
extern std::atomic<int> threshold;

struct end_statement {
  void operator&(std::ostream&) const {}
};

}  // namespace detail

inline bool is_enabled(severity_level severity) {
  return static_cast<int>(severity) >= detail::threshold.load(std::memory_order_relaxed);
}

}  // namespace torv::logging
