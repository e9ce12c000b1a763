#include "src/scheduler/lease.hpp"

#include <exception>

#include <boost/asio/post.hpp>

namespace torv::master::scheduler::detail {

void run_in_destructor(boost::asio::io_context::executor_type io,
                       const boost::function<void()>& step) noexcept {
  std::exception_ptr thrown;
  try {
    step();
  } catch (...) {
    thrown = std::current_exception();
  }
  if (!thrown) return;
  // Only once this thread is done with the exception, so that no two threads ever hold it at once.
  boost::asio::post(io, [thrown = std::move(thrown)] { std::rethrow_exception(thrown); });
}

SharedResource::~SharedResource() {
  for (const auto& notify : on_release_) end_with(notify);
}

void SharedResource::end_with(const boost::function<void()>& step) noexcept {
  run_in_destructor(io_, step);
}

}  // namespace torv::master::scheduler::detail
