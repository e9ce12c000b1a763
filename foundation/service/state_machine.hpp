#pragma once

#include <cassert>
#include <stdexcept>
#include <utility>
#include <variant>

#include <boost/throw_exception.hpp>

#include "foundation/service/io_service_startable.hpp"

namespace torv::service::state_machine2 {

/// The first event of every machine. Some state must call `report` once: with an error, or with
/// success and the function that stops the machine, as a rule `event<stop_event>()`.
struct start_event {
  using report_type = boost::function<void(const boost::system::error_code&, const stop_type&)>;
  report_type report;
};

struct stop_event {};

/// The last state of every machine. Entering it reports the stop; it takes no event.
struct stopped_state {};

/// A startable `D` that is a table of states and events. States and events are plain structs that
/// hold their data, and each row of the table is a member of `D`:
///
///     Closing on(Open& state, const stop_event&);         // does the work, returns the next state
///     any_state on(Opening& state, const Opened& event);  // where the next state depends
///
/// An event for which the current state has no row throws `std::logic_error`. Events are always
/// queued on the strand, so a row never runs inside another.
template <class D, class Initial, class... States>
class machine : public io_service_startable<D> {
 protected:
  using any_state = std::variant<Initial, States..., stopped_state>;

  machine(io_service_context& context, std::string name)
      : io_service_startable<D>(context, std::move(name)) {}

  /// A one-shot callback, for any thread, that raises the `Event` made of its arguments.
  template <class Event>
  auto event() {
    return this->template callback<util::asio::using_post, util::asio::called_once>(
        [](machine& self, const auto&... args) { self.handle_event(Event{args...}); });
  }

 private:
  void start_on_strand(const on_started_type& on_started) final {
    handle_event(start_event{
        this->template callback<util::asio::using_post>(&machine::report_start, on_started)});
  }

  void report_start(const on_started_type& on_started, const boost::system::error_code& ec,
                    const stop_type& stop) {
    this->handle_start_result(on_started, ec, stop);
  }

  template <class Event>
  void handle_event(const Event& event) {
    assert(this->on_strand());
    state_ = std::visit([&](auto& state) { return this->transition(state, event); }, state_);
    if (std::holds_alternative<stopped_state>(state_)) this->signal_stopped({});
  }

  template <class State, class Event>
  any_state transition(State& state, const Event& event) {
    D& self = static_cast<D&>(*this);
    if constexpr (requires { self.on(state, event); }) {
      return self.on(state, event);
    } else {
      BOOST_THROW_EXCEPTION(std::logic_error("illegal event"));
    }
  }

  any_state state_;
};

}  // namespace torv::service::state_machine2
