#pragma once

#include <optional>

#include <boost/asio/ip/tcp.hpp>

#include "foundation/service/wrappers.hpp"
#include "foundation/util/asio/callback_target.hpp"
#include "src/common/profile_state.hpp"

namespace torv::master::front_end {

class ControlService;

/// Puts the control channel in front of the service graph. The channel's endpoint is published
/// first, so a client may connect early; it is served once the graph has started.
class ControlFrontEnd final : public service::wrapped_startable<>,
                              public util::asio::callback_target<ControlFrontEnd>,
                              public util::enable_intrusive_shared_from_this<ControlFrontEnd> {
 public:
  using notify_type = boost::function<void(const boost::system::error_code&,
                                           const boost::asio::ip::tcp::endpoint&)>;

  ControlFrontEnd(boost::asio::io_context& io, logging::logger logger,
                  boost::asio::ip::tcp::endpoint endpoint, service::startable_ptr subordinate,
                  notify_type notify, boost::intrusive_ptr<ProfileState> profile);

  /// Throws when the endpoint can't be bound, and passes on what `notify` throws. The graph has
  /// then not been started.
  void start(const service::on_started_type& on_started) override;

 private:
  void handle_subordinate_started(const boost::intrusive_ptr<ControlService>& control,
                                  const service::on_started_type& on_started,
                                  const boost::system::error_code& ec,
                                  const service::when_stopped_type& when_stopped,
                                  const service::stop_type& stop);

  boost::asio::io_context& io_;
  const logging::logger log_;
  const boost::asio::ip::tcp::endpoint endpoint_;
  notify_type notify_;
  const boost::intrusive_ptr<ProfileState> profile_;
  std::optional<util::asio::work_guard> start_work_;  // until the service has an accept pending
};

}  // namespace torv::master::front_end
