#include "foundation/http/detail/response_chain.hpp"

#include "foundation/zu/diag.hpp"

namespace torv::http::detail {

ResponseHandler response_chain::make_response_handler() {
  const std::uint64_t index = reserved_++;
  ZU_ASSERT(index - sent_ < places);
  // Small and plain enough for the handler to hold it in place, and to copy it as bytes.
  return [this, index](const response_ptr& response) { fill(index, response); };
}

void response_chain::fill(std::uint64_t index, const response_ptr& response) {
  place& target = places_[index % places];
  target.response = response;
  if (target.filled.arrive()) deliver(target);
}

void response_chain::async_pop() {
  place& next = places_[sent_ % places];
  if (next.filled.arrive()) deliver(next);
}

/// The place is free once its response has been moved out, and the writer may ask for the next
/// one inside the call.
void response_chain::deliver(place& ready) { writer_(std::move(ready.response)); }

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
