/*
 * Passes log entries to the streams that are active at the moment. push() wraps an entry in a
 * Boost.Log record, and the core calls each sink's backend, which formats and writes it on the
 * same thread. One mutex covers settings, the list of sinks and the writing, while the published
 * threshold is atomic and can be read without it. Streams join and leave with the lifetime of a
 * scoped_stream_activation.
 */
#include "foundation/logging/core.hpp"

#include <climits>
#include <csignal>
#include <mutex>

#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/make_shared.hpp>

namespace torv::logging {
namespace {

constexpr int above_all_severities = INT_MAX;
constexpr char entry_attribute[] = "entry";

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
    // A blocked SIGPIPE stays pending, so it has to be taken off before the old mask returns, or
    // it would be delivered then. The zero timeout makes this return at once when there is none.
    const timespec at_once{};
    sigtimedwait(&sigpipe_, nullptr, &at_once);
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t sigpipe_;
  sigset_t previous_;
};

/// Guards the settings and every sink. One lock for all keeps the records in one order everywhere,
/// and lets a sink leave without a record still on its way to it.
struct log_state {
  std::mutex mutex;
  severity_level lowest = severity_level::milestone;
  bool flush_every_record = false;
  int sinks = 0;

  // Call with the mutex held, after changing lowest or sinks. A level set while there are no sinks
  // is kept and takes effect with the first one.
  void publish_threshold() const {
    detail::threshold = sinks > 0 ? static_cast<int>(lowest) : above_all_severities;
  }
};

// Initialized at compile time, so that static constructors elsewhere can already log.
constinit log_state state;

// Concurrent feeding is what the unlocked frontend requires; the mutex held by push() does the
// actual serializing, and also covers the read of flush_every_record.
class stream_backend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
 public:
  stream_backend(boost::shared_ptr<std::ostream> stream, log_format_type format)
      : stream_(std::move(stream)), format_(format) {}

  void consume(const boost::log::record_view& record) {
    stream_->clear();  // a disk that was full may have room again
    *stream_ << format(*boost::log::extract<entry>(entry_attribute, record), format_);
    if (state.flush_every_record) stream_->flush();
  }

 private:
  boost::shared_ptr<std::ostream> stream_;
  log_format_type format_;
};

using stream_sink = boost::log::sinks::unlocked_sink<stream_backend>;

}  // namespace

std::atomic<int> detail::threshold{above_all_severities};

void detail::push(entry entry) {
  // Declared before the lock and so destroyed after it: the signal is dealt with once the mutex is
  // free.
  const scoped_sigpipe_block block;
  const std::lock_guard lock(state.mutex);
  // A caller may have passed the threshold just before the last sink left.
  if (state.sinks == 0) return;  // or the core would print to the console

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
  const std::lock_guard lock(state.mutex);
  state.lowest = lowest;
  state.publish_threshold();
}

void config::auto_flush(bool on) {
  const std::lock_guard lock(state.mutex);
  state.flush_every_record = on;
}

// Keeps the frontend for its removal from the core and the stream for a last flush.
struct scoped_stream_activation::sink {
  boost::shared_ptr<std::ostream> stream;
  boost::shared_ptr<stream_sink> frontend;
};

scoped_stream_activation::scoped_stream_activation(const boost::shared_ptr<std::ostream>& stream,
                                                   log_format_type format)
    : sink_(new sink{stream, boost::make_shared<stream_sink>(
                                 boost::make_shared<stream_backend>(stream, format))}) {
  const std::lock_guard lock(state.mutex);
  boost::log::core::get()->add_sink(sink_->frontend);
  ++state.sinks;
  state.publish_threshold();
}

scoped_stream_activation::~scoped_stream_activation() {
  const scoped_sigpipe_block block;
  const std::lock_guard lock(state.mutex);
  --state.sinks;
  state.publish_threshold();
  boost::log::core::get()->remove_sink(sink_->frontend);
  // No record can follow by now. The flush may itself write to a closed pipe, which is why the
  // signal is blocked here too.
  sink_->stream->flush();
}

}  // namespace torv::logging
