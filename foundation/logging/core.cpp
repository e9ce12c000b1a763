#include "foundation/logging/core.hpp"

#include <climits>
#include <csignal>
#include <mutex>

#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

namespace torv::logging {
namespace {

constexpr int above_all_severities = INT_MAX;
constexpr char entry_attribute[] = "entry";

std::atomic<bool> flush_every_record{false};

/// Keeps a write to a closed pipe from raising SIGPIPE, whatever the process has chosen for it.
class scoped_sigpipe_block {
 public:
  scoped_sigpipe_block() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
  }
  scoped_sigpipe_block(const scoped_sigpipe_block&) = delete;

  ~scoped_sigpipe_block() {
    const timespec at_once{};
    sigtimedwait(&sigpipe_, nullptr, &at_once);
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t sigpipe_;
  sigset_t previous_;
};

class stream_backend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
 public:
  stream_backend(boost::shared_ptr<std::ostream> stream, log_format_type format)
      : stream_(std::move(stream)), format_(format) {}

  void consume(const boost::log::record_view& record) {
    const auto found = boost::log::extract<entry>(entry_attribute, record);
    if (!stream_ || !found) return;
    const scoped_sigpipe_block block;
    stream_->clear();  // a disk that was full may have room again
    *stream_ << format(*found, format_);
    if (flush_every_record) stream_->flush();
  }

  /// Records that are on their way already find no stream.
  void close() {
    const scoped_sigpipe_block block;
    stream_->flush();
    stream_.reset();
  }

 private:
  boost::shared_ptr<std::ostream> stream_;
  log_format_type format_;
};

using stream_sink = boost::log::sinks::synchronous_sink<stream_backend>;

/// Derives `detail::threshold` from the filter and from whether there is a sink.
class filter_state {
 public:
  static filter_state& get() {
    static filter_state state;
    return state;
  }

  void set_lowest(severity_level lowest) {
    const std::lock_guard lock(mutex_);
    lowest_ = lowest;
    publish();
  }

  void count_sinks(int change) {
    const std::lock_guard lock(mutex_);
    sinks_ += change;
    publish();
  }

 private:
  // A core without any sink prints to the console, as it would for a record that passed the
  // threshold just before the last stream left. So it always keeps one that has no stream.
  filter_state() {
    boost::log::core::get()->add_sink(boost::make_shared<stream_sink>(
        boost::make_shared<stream_backend>(nullptr, log_format_type::text)));
  }

  void publish() const {
    detail::threshold = sinks_ > 0 ? static_cast<int>(lowest_) : above_all_severities;
  }

  std::mutex mutex_;
  severity_level lowest_ = severity_level::milestone;
  int sinks_ = 0;
};

}  // namespace

std::atomic<int> detail::threshold{above_all_severities};

void detail::push(entry entry) {
  const auto core = boost::log::core::get();
  if (auto record = core->open_record(boost::log::attribute_set())) {
    record.attribute_values().insert(
        entry_attribute, boost::log::attributes::make_attribute_value(std::move(entry)));
    core->push_record(std::move(record));
  }
}

boost::shared_ptr<config> config::instance() {
  static const auto instance = boost::make_shared<config>();
  return instance;
}

void config::set_filter_severity_level(severity_level lowest) {
  filter_state::get().set_lowest(lowest);
}

void config::auto_flush(bool on) { flush_every_record = on; }

struct scoped_stream_activation::sink {
  boost::shared_ptr<stream_sink> frontend;
};

scoped_stream_activation::scoped_stream_activation(const boost::shared_ptr<std::ostream>& stream,
                                                   log_format_type format)
    : sink_(new sink{
          boost::make_shared<stream_sink>(boost::make_shared<stream_backend>(stream, format))}) {
  boost::log::core::get()->add_sink(sink_->frontend);
  filter_state::get().count_sinks(+1);
}

scoped_stream_activation::~scoped_stream_activation() {
  filter_state::get().count_sinks(-1);
  boost::log::core::get()->remove_sink(sink_->frontend);
  sink_->frontend->locked_backend()->close();
}

}  // namespace torv::logging
