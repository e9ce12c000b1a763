/*
 * Alternates fetches and load attempts until the value loads or an error ends the task. Either the
 * fetching call or the stream's handler carries on, whichever gets true from arrive(), so a fetch
 * that completes inline continues the loop instead of recursing.
 */
#include "foundation/util/asio/serialize_task.hpp"

#include "foundation/util/asio/error.hpp"

namespace torv::util::asio {

void async_no_copy_serialize_task::run(const attempt& load, const completion_handler& handler) {
  put(load_, load);
  put(handler_, handler);
  wanted_ = 1;
  fetch();
}

void async_no_copy_serialize_task::fetch() {
  do {
    stream_.async_fetch(wanted_,
                        [this](const auto& ec, const auto& buffers) { handle_fetch(ec, buffers); });
  } while (fetched_.arrive() && !try_to_finish());
}

void async_no_copy_serialize_task::handle_fetch(const boost::system::error_code& ec,
                                                const const_buffers& buffers) {
  fetch_error_ = ec;
  buffers_ = buffers;
  if (fetched_.arrive() && !try_to_finish()) fetch();
}

bool async_no_copy_serialize_task::try_to_finish() {
  boost::system::error_code outcome = fetch_error_;
  if (!outcome) {
    const load_outcome found = load_(buffers_);
    if (found.what == load_outcome::verdict::needs_more) {
      // One byte more than there is: the value's bytes may come in any pieces.
      wanted_ = boost::asio::buffer_size(buffers_) + 1;
      // Consumes nothing, so that the next attempt sees these bytes again: with 10 at hand,
      // wanted_ is now 11.
      stream_.consume(0);
      return false;
    }
    if (found.what == load_outcome::verdict::loaded) {
      stream_.consume(found.size);
    } else {
      stream_.consume(0);
      outcome = error::serialization_error();
    }
  }
  // The handler may destroy the task; returning true keeps both callers from touching a member
  // afterwards.
  take(handler_)(outcome);
  return true;
}

}  // namespace torv::util::asio
