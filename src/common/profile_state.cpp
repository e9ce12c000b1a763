#include "src/common/profile_state.hpp"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "foundation/util/process/process_info.hpp"

namespace torv::master {
namespace {

using std::chrono::steady_clock;

constexpr const char* counter_names[ProfileState::num_counters] = {
    "totalRequestsReceived", "totalRequestsStarted", "totalRequestsFailedToStart",
    "totalRequestsFinishedHttpError", "totalRequestsFinishedHttpSuccess"};

/// For a value with one writer, which needs no read-modify-write instruction.
void add_to(std::atomic<std::int64_t>& value, std::int64_t amount) {
  value.store(value.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

std::int64_t in_milliseconds(steady_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::string local_time() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  std::ostringstream text;
  text << std::put_time(&local, "%Y.%m.%d %H:%M:%S.") << std::setfill('0') << std::setw(6)
       << now.tv_nsec / 1000;
  return text.str();
}

}  // namespace

struct ProfileState::thread_registration {
  const ProfileState* owner;
  statistics_type* statistics;

  static std::vector<thread_registration>& of_this_thread() {
    thread_local std::vector<thread_registration> registrations;
    return registrations;
  }

  /// The one that this thread found last, which a call mostly wants again. Plain, so reaching it
  /// takes no guard of a thread's first use.
  static thread_registration& last_found() {
    thread_local constinit thread_registration last{nullptr, nullptr};
    return last;
  }
};

void ProfileState::statistics_type::add(const statistics_type& other) {
  for (int i = 0; i < num_counters; ++i) add_to(counters[i], other.counters[i]);
  add_to(receipt_time_sum, other.receipt_time_sum);
}

ProfileState::statistics_type* ProfileState::own_statistics() const {
  const thread_registration& last = thread_registration::last_found();
  if (last.owner == this) return last.statistics;
  return find_own_statistics();
}

ProfileState::statistics_type* ProfileState::find_own_statistics() const {
  for (const auto& registration : thread_registration::of_this_thread()) {
    if (registration.owner != this) continue;
    thread_registration::last_found() = registration;
    return registration.statistics;
  }
  return nullptr;
}

void ProfileState::get_enabled_disabled_names(std::string& enabled, std::string& disabled) const {
  for (const auto& [name, flag] : names_and_values) {
    append_word(is_enabled(flag) ? enabled : disabled, name);
  }
}

void ProfileState::register_thread() {
  const std::lock_guard lock(mutex_);
  thread_registration::of_this_thread().push_back({this, &registered_.emplace_back()});
}

void ProfileState::unregister_thread() {
  const statistics_type* const own = own_statistics();
  if (!own) return;
  std::erase_if(thread_registration::of_this_thread(),
                [this](const auto& registration) { return registration.owner == this; });
  if (thread_registration::last_found().owner == this) thread_registration::last_found() = {};
  const std::lock_guard lock(mutex_);
  totals_.add(*own);
  registered_.remove_if([own](const statistics_type& statistics) { return &statistics == own; });
}

std::int64_t ProfileState::process_request_received() {
  statistics_type* const own = own_statistics();
  if (!own) return 0;
  const std::int64_t now = in_milliseconds(steady_clock::now());
  add_to(own->receipt_time_sum, now);
  add_to(own->counters[totalRequestsReceived], 1);
  return now;
}

void ProfileState::process_request_dequeued(std::int64_t received_at, bool failed) {
  statistics_type* const own = own_statistics();
  if (!own) return;
  add_to(own->receipt_time_sum, -received_at);
  add_to(own->counters[failed ? totalRequestsFailedToStart : totalRequestsStarted], 1);
}

void ProfileState::increment(counters_type counter) {
  if (statistics_type* const own = own_statistics()) add_to(own->counters[counter], 1);
}

std::string ProfileState::get_json_statistics() const {
  statistics_type sum;
  {
    const std::lock_guard lock(mutex_);
    sum.add(totals_);
    for (const statistics_type& statistics : registered_) sum.add(statistics);
  }

  // The threads went on counting meanwhile, so a later stage may have overtaken an earlier one.
  auto& received = sum.counters[totalRequestsReceived];
  auto& started = sum.counters[totalRequestsStarted];
  const std::int64_t failed = sum.counters[totalRequestsFailedToStart];
  const std::int64_t finished =
      sum.counters[totalRequestsFinishedHttpError] + sum.counters[totalRequestsFinishedHttpSuccess];
  received = std::max<std::int64_t>(received, started + failed);
  started = std::max<std::int64_t>(started, finished);

  const auto now = steady_clock::now();
  const std::int64_t waiting = received - started - failed;
  const std::int64_t queue_time = in_milliseconds(now) * waiting - sum.receipt_time_sum;

  double cpu_time = 0;
  std::size_t working_set = 0;
  for (const pid_t id : util::process::process_tree(::getpid())) {
    // A process that ends while it is read counts as one that had ended before the scan.
    const auto cpu = util::process::get_cpu_time(id);
    const auto resident = util::process::working_set_size(id);
    if (!cpu || !resident) continue;
    cpu_time += *cpu;
    working_set += *resident;
  }

  std::ostringstream json;
  json << std::setprecision(17) << R"({"localTime":")" << local_time() << '"';
  json << R"(,"upTime":)" << std::chrono::duration<double>(now - start_time_).count();
  json << R"(,"totalQueueTimeMS":)" << std::max<std::int64_t>(queue_time, -1);
  json << R"(,"cpuTime":)" << cpu_time;
  json << R"(,"memoryWorkingSet":)" << working_set / 1024;
  for (int i = 0; i < num_counters; ++i) {
    json << ",\"" << counter_names[i] << "\":" << sum.counters[i];
  }
  json << '}';
  return json.str();
}

boost::intrusive_ptr<ProfileState> make_profile_state() { return new ProfileState(0); }

void append_word(std::string& list, std::string_view word) {
  if (!list.empty()) list += ' ';
  list += word;
}

}  // namespace torv::master
