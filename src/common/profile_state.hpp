#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/util/intrusive_count.hpp"

namespace torv::master {

/// The master's statistics, and the switches for its profiling records.
///
/// Any thread may call it. Counting takes no lock: each registered thread has counters of its own,
/// which only the rare request for the statistics adds up. Other threads count nothing.
class ProfileState : public util::intrusive_count<ProfileState> {
 public:
  enum flags_type : unsigned long { requests = 1, worker_pool = 2 };

  struct category {
    std::string_view name;
    flags_type value;
  };
  static constexpr category names_and_values[] = {{"requests", requests},
                                                  {"worker_pool", worker_pool}};

  enum counters_type {
    totalRequestsReceived,
    totalRequestsStarted,
    totalRequestsFailedToStart,
    totalRequestsFinishedHttpError,
    totalRequestsFinishedHttpSuccess,
    num_counters
  };

  explicit ProfileState(unsigned long flags) : flags_(flags) {}

  void enable(unsigned long mask) { flags_ |= mask; }
  void disable(unsigned long mask) { flags_ &= ~mask; }
  bool is_enabled(flags_type flag) const { return flags_.load(std::memory_order_relaxed) & flag; }

  /// Appends the name of each category to one of the two lists, with blanks between.
  void get_enabled_disabled_names(std::string& enabled, std::string& disabled) const;

  /// A thread brackets its work with these two. Its counts outlive it.
  void register_thread();
  void unregister_thread();

  /// Returns the time of receipt, which the request keeps for `process_request_dequeued`.
  std::int64_t process_request_received();
  void process_request_dequeued(std::int64_t received_at, bool failed);
  void increment(counters_type counter);

  /// One line of JSON, which leaves out a descendant that ends while it is measured. Throws
  /// `proc_info_read_error` when /proc shows a process of ours in a way that can't be read.
  std::string get_json_statistics() const;

 private:
  /// One thread's share. Only that thread writes it, and it has a cache line to itself.
  struct alignas(64) statistics_type {
    std::array<std::atomic<std::int64_t>, num_counters> counters{};
    /// Milliseconds: added at the receipt of a request, taken off when it leaves the queue.
    std::atomic<std::int64_t> receipt_time_sum{0};

    void add(const statistics_type& other);
  };

  struct thread_registration;
  statistics_type* own_statistics() const;
  /// Out of line, so that the step that finds the registration of last time stays small.
  [[gnu::noinline]] statistics_type* find_own_statistics() const;

  std::atomic<unsigned long> flags_;
  const std::chrono::steady_clock::time_point start_time_ = std::chrono::steady_clock::now();
  mutable std::mutex mutex_;
  std::list<statistics_type> registered_;
  statistics_type totals_;  // of the threads that have left
};

/// With every switch off.
boost::intrusive_ptr<ProfileState> make_profile_state();

/// Appends `word` to a list of words that blanks separate.
void append_word(std::string& list, std::string_view word);

}  // namespace torv::master
