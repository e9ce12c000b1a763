#pragma once

#include <memory>
#include <ostream>

#include <boost/shared_ptr.hpp>

#include "foundation/logging/format.hpp"

namespace torv::logging {

/// The process-wide settings of the log. Any thread may change them.
class config {
 public:
  static boost::shared_ptr<config> instance();

  /// The lowest severity that is written; `milestone` until it is set.
  void set_filter_severity_level(severity_level lowest);
  /// Whether every record is flushed as it is written; off until it is set.
  void auto_flush(bool on);
};

/// Makes a stream a sink for as long as this object lives. With no sink nothing is written
/// anywhere. A stream that fails, a closed pipe for one, loses its own records and harms nothing.
class scoped_stream_activation {
 public:
  scoped_stream_activation(const boost::shared_ptr<std::ostream>& stream, log_format_type format);
  /// Flushes the stream, which no thread touches afterwards.
  ~scoped_stream_activation();

 private:
  struct sink;
  std::unique_ptr<sink> sink_;
};

namespace detail {

void push(entry entry);

}  // namespace detail
}  // namespace torv::logging
