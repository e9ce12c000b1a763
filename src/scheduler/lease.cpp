#include "src/scheduler/lease.hpp"

#include <exception>
#include <utility>

#include <boost/asio/post.hpp>

namespace torv::master::scheduler::detail {

void rethrow_later(boost::asio::io_context::executor_type io, std::exception_ptr thrown) noexcept {
  // Only once this thread is done with the exception, so that no two threads ever hold it at once.
  boost::asio::post(io, [thrown = std::move(thrown)] { std::rethrow_exception(thrown); });
}

void SharedResource::release() noexcept {
  // Taken out first: once the worker is back, its next lease may begin on this state, and its
  // record may go.
  const auto io = io_;
  const auto notify = std::exchange(on_release_, {});
  end();
  for (const auto& step : notify) run_in_destructor(io, step);
}

}  // namespace torv::master::scheduler::detail
