#include "foundation/http/detail/response_chain.hpp"

namespace torv::http::detail {

ResponseHandler response_chain::make_response_handler() {
  ++reserved_;
  return order_.next();
}

void response_chain::async_wait_for_room(util::completion_handler handler) {
  room_.async_wait(std::move(handler));
}

void response_chain::retire_current() {
  // A reader that has seen the chain full reserves no more, so the count passes this very value.
  const std::uint64_t sent = ++sent_;
  if (reserved_ - sent == max_unsent - 1) wake_reader();
}

void response_chain::close_after(std::uint64_t index) {
  std::uint64_t last = last_;
  while (index < last && !last_.compare_exchange_weak(last, index)) continue;
}

}  // namespace torv::http::detail
