#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/logging/logger.hpp"
#include "foundation/zu/file_descriptor.hpp"

namespace torv::master::worker_manager {

/// Writes what worker processes print to the log, record by record, on one thread for all of them:
/// a record is a line without its line end, or a piece of 16 KiB of a longer one. A stream that
/// fails a read ends its capture with a record that says so, and is held open until it is released.
///
/// A worker's stream is released at its exit. What it holds then is logged before `release`
/// returns, and what a child that outlives the worker prints later is logged as it comes, for as
/// long as the child holds the stream. At most `released_outputs_held` released streams are held:
/// past that the oldest is closed, with a record that says it is no longer logged.
///
/// Any thread may call it. Its thread ends with it, and the streams still held are closed.
class OutputCapture {
 public:
  static constexpr std::size_t released_outputs_held = 16;
  using output_id = std::uint64_t;

  /// Throws when it can't make a descriptor to wake its thread with.
  OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  ~OutputCapture();

  /// Logs what is read from `stream` at `severity`, under the attribute "worker" = `token`.
  output_id capture(zu::file_descriptor stream, std::uint64_t token,
                    logging::severity_level severity);

  /// Blocks until what `output` holds has been logged. It is then released, or closed if no writer
  /// is left. Not on this object's own thread.
  void release(output_id output);

 private:
  struct output;
  using output_list = std::list<std::unique_ptr<output>>;

  /// What other threads hand to this object's thread.
  struct requests {
    std::vector<std::unique_ptr<output>> captures;
    std::vector<std::pair<output_id, std::promise<void>>> releases;
    bool stopping = false;
  };

  void wake() const;
  void run();
  void release_now(output_id id);
  /// Reads once, at most `limit` bytes; what it read.
  std::size_t read(output& from, std::size_t limit);
  void close_oldest_released();
  void forget(output_list::iterator ended);

  const zu::file_descriptor wake_;
  std::mutex mutex_;
  requests requests_;      // under `mutex_`
  output_id next_id_ = 0;  // under `mutex_`

  // On this object's thread alone.
  output_list outputs_;
  std::deque<output*> released_;  // oldest first

  std::jthread thread_;  // last, so that it starts with everything in place
};

}  // namespace torv::master::worker_manager
