#include "src/scheduler/lease.hpp"

#include <exception>

#include <boost/asio/post.hpp>

namespace torv::master::scheduler::detail {

SharedResource::~SharedResource() {
  for (const auto& notify : on_release_) end_with(notify);
}

void SharedResource::end_with(const boost::function<void()>& step) noexcept {
  try {
    step();
  } catch (...) {
    boost::asio::post(io_, [thrown = std::current_exception()] { std::rethrow_exception(thrown); });
  }
}

}  // namespace torv::master::scheduler::detail
