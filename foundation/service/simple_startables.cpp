#include "foundation/service/simple_startables.hpp"

namespace torv::service {

void null_startable::do_start(const on_started_type& on_started) {
  start_success(on_started, [self = shared_from_this()] { self->signal_stopped({}); });
}

thread_startable::thread_startable(body_type body, util::thread::async_thread_context context)
    : basic_startable("thread"), body_(std::move(body)), context_(std::move(context)) {}

void thread_startable::do_start(const on_started_type& on_started) {
  // The start is reported first, so that the body finds all that its owner does on hearing of it.
  const auto self = shared_from_this();
  start_success(on_started, [self] { self->stop_requested_.signal_stopped({}); });
  context_.spawn([self] { self->run(); });
}

void thread_startable::run() {
  signal_stopped(body_([this](const boost::function<void()>& interrupt) {
    stop_requested_.add_stop_handler([interrupt](const auto&) { interrupt(); },
                                     permanent_connection);
  }));
}

}  // namespace torv::service
