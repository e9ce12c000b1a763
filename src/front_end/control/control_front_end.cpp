#include "src/front_end/control/control_front_end.hpp"

#include "src/front_end/control/control_service.hpp"

namespace torv::master::front_end {

ControlFrontEnd::ControlFrontEnd(boost::asio::io_context& io, logging::logger logger,
                                 boost::asio::ip::tcp::endpoint endpoint,
                                 service::startable_ptr subordinate, notify_type notify,
                                 boost::intrusive_ptr<ProfileState> profile)
    : wrapped_startable("control-master", std::move(subordinate)),
      callback_target(io),
      io_(io),
      log_(std::move(logger)),
      endpoint_(std::move(endpoint)),
      notify_(std::move(notify)),
      profile_(std::move(profile)) {}

void ControlFrontEnd::start(const service::on_started_type& on_started) {
  const auto control = util::make_intrusive<ControlService>(io_, log_, endpoint_, profile_);
  boost::system::error_code ec;
  const auto bound = control->local_endpoint(ec);
  util::take(notify_)(ec, bound);
  if (ec) return on_started(ec, {}, {});

  start_work_.emplace(io_.get_executor());
  subordinate()->start(callback(&ControlFrontEnd::handle_subordinate_started, control, on_started));
}

void ControlFrontEnd::handle_subordinate_started(
    const boost::intrusive_ptr<ControlService>& control, const service::on_started_type& on_started,
    const boost::system::error_code& ec, const service::when_stopped_type& when_stopped,
    const service::stop_type& stop) {
  start_work_.reset();
  if (ec) return on_started(ec, when_stopped, stop);
  control->set_stop_callbacks(when_stopped, stop);
  control->start(on_started);
}

}  // namespace torv::master::front_end
