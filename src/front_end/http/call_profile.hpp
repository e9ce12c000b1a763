#pragma once

#include <cstdint>
#include <string>

#include "foundation/http/connection_info.hpp"
#include "foundation/service/work_id.hpp"
#include "src/common/profile_state.hpp"

namespace torv::master::front_end {

/// What the statistics and the request records learn of one call. A call that has arrived either
/// fails to start, or starts and then finishes. The records are written only while the category
/// "requests" is on; the counters always move.
class call_profile {
 public:
  using worker_id = boost::optional<std::uint64_t>;

  call_profile(ProfileState& state, const http::connection_info& connection,
               const service::work_id_type& id)
      : state_(state), connection_(connection), id_(id) {}

  void arrived(const std::string& component_as_sent, const std::string& function);
  void start_threw();
  void failed_to_start(const boost::system::error_code& error);
  void started(const worker_id& worker);
  void finished(const boost::system::error_code& error, const worker_id& worker);

 private:
  bool is_recording() const { return state_.is_enabled(ProfileState::requests); }
  logging::logger describe(logging::logger record, const char* type) const;

  ProfileState& state_;
  const http::connection_info& connection_;
  const service::work_id_type id_;
  std::int64_t received_at_ = 0;
};

}  // namespace torv::master::front_end
