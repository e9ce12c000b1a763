/*
 * Moves the request counters and writes a log record at each turn of a call. arrived has to come
 * first, because it stores the time that the later dequeue reports hand back to the profile state.
 * Each reporting method updates that state before it asks whether records are on.
 */
#include "src/front_end/http/call_profile.hpp"

#include <limits>

namespace torv::master::front_end {

// Takes the logger by value and gives it back with the common attributes, so a caller can start
// from the connection's logger or from an empty one.
logging::logger call_profile::describe(logging::logger record, const char* type) const {
  record.set_attribute("type", type);
  record.set_attribute("client", connection_.remote_endpoint);
  record.set_attribute("request_id", id_);
  return record;
}

void call_profile::arrived(const std::string& component_as_sent, const std::string& function) {
  // Kept even when no record is written, since the dequeue is reported with it either way.
  received_at_ = state_.process_request_received();
  if (!is_recording()) return;
  logging::logger record = describe(connection_.logger, "request_arrive");
  record.set_attribute("component", component_as_sent);
  record.set_attribute("function", function);
  TORV_LOG(record, profile) << "Request arrived and was placed in the queue.";
}

void call_profile::start_threw() {
  // The flag says that the call left the queue without starting; `started` passes false.
  state_.process_request_dequeued(received_at_, true);
  if (!is_recording()) return;
  TORV_LOG(describe(connection_.logger, "request_start"), profile)
      << "Error starting request: start_request threw exception";
}

void call_profile::failed_to_start(const boost::system::error_code& error) {
  state_.process_request_dequeued(received_at_, true);
  if (!is_recording()) return;
  TORV_LOG(describe({}, "request_start"), profile) << "Error starting request: " << error.message();
}

void call_profile::started(const worker_id& worker) {
  state_.process_request_dequeued(received_at_, false);
  if (!is_recording()) return;
  logging::logger record = describe({}, "request_start");
  if (worker) record.set_attribute("worker_id", *worker);
  // Without a worker id the text shows 18446744073709551615, the largest 64-bit value, and the
  // attribute is left out.
  TORV_LOG(record, profile) << "Request started executing on worker "
                            << worker.value_or(std::numeric_limits<std::uint64_t>::max());
}

void call_profile::finished(const boost::system::error_code& error, const worker_id& worker) {
  state_.increment(error ? ProfileState::totalRequestsFinishedHttpError
                         : ProfileState::totalRequestsFinishedHttpSuccess);
  if (!is_recording()) return;
  logging::logger record;
  record.set_attribute("type", "request_finish");
  record.set_attribute("request_id", id_);
  if (worker) record.set_attribute("worker_id", *worker);
  record.set_attribute("client", connection_.remote_endpoint);
  TORV_LOG(record, profile) << "Request completed with "
                            << (error ? "error: " + error.message() : "HTTP status 200");
}

}  // namespace torv::master::front_end
