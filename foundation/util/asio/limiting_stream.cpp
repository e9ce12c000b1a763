/*
 * Passes fetches on to the source and cuts what comes back to the bytes that remain. A fetch first
 * tries `try_fetch`, and only when that has nothing does it store the handler and wait for
 * `handle_fetch`. Consuming lowers the limit and the source's data together.
 */
#include "foundation/util/asio/limiting_stream.hpp"

#include <boost/asio/error.hpp>

#include "foundation/util/completion_handler.hpp"

namespace torv::util::asio {
namespace {

const_buffers first_bytes(const const_buffers& buffers, std::size_t limit) {
  const_buffers first;
  std::size_t total = 0;
  for (const auto& buffer : buffers) {
    if (total == limit) break;
    // Asio's `buffer` takes the smaller of the two sizes: with a limit of 15, buffers of 10 and 20
    // bytes become 10 and 5.
    first.push_back(boost::asio::buffer(buffer, limit - total));
    total += first.back().size();
  }
  return first;
}

}  // namespace

void limiting_async_no_copy_read_stream::async_fetch_impl(std::size_t at_least,
                                                          const fetch_handler& handler) {
  // Nearly always the bytes arrived with what came before them.
  if (const auto held = try_fetch(at_least)) return handler({}, *held);
  if (at_least > remaining_) {
    if (remaining_ == 0) return handler(boost::asio::error::eof, {});
    return handler(boost::asio::error::invalid_argument, {});
  }
  requested_ = at_least;
  put(handler_, handler);
  source_->async_fetch(at_least,
                       [this](const auto& ec, const auto& buffers) { handle_fetch(ec, buffers); });
}

std::optional<const_buffers> limiting_async_no_copy_read_stream::try_fetch(std::size_t at_least) {
  // Refused before the source is asked, so no fetch of the source is left open.
  if (at_least > remaining_) return std::nullopt;
  auto held = source_->try_fetch(at_least);
  if (held && boost::asio::buffer_size(*held) > remaining_) *held = first_bytes(*held, remaining_);
  return held;
}

void limiting_async_no_copy_read_stream::handle_fetch(const boost::system::error_code& ec,
                                                      const const_buffers& buffers) {
  // Emptied before the call, since the handler may start the next fetch, which fills the slot
  // again.
  const auto handler = take(handler_);
  if (ec) return handler(ec, {});

  // Nearly always the source holds no more than the limit, and is lent on as it is.
  const std::size_t held = boost::asio::buffer_size(buffers);
  if (held <= remaining_ && held >= requested_) return handler({}, buffers);

  const const_buffers within_limit = first_bytes(buffers, remaining_);
  // `requested_` is at most `remaining_`, so the cut alone can't cause this; the source lent too
  // little.
  if (boost::asio::buffer_size(within_limit) < requested_) {
    source_->consume(0);
    return handler(boost::asio::error::no_memory, {});
  }
  handler({}, within_limit);
}

void limiting_async_no_copy_read_stream::consume(std::size_t count) {
  // The lent bytes never exceed `remaining_`, so a count within them can't wrap it.
  remaining_ -= count;
  source_->consume(count);
}

}  // namespace torv::util::asio
