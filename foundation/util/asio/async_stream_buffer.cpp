#include "foundation/util/asio/async_stream_buffer.hpp"

#include <algorithm>
#include <mutex>

#include <boost/asio/error.hpp>

#include "foundation/util/completion_handler.hpp"

namespace torv::util::asio {
namespace {

namespace errors = boost::asio::error;

/// Why a side can't make a request for `count` bytes; success when it can. Inlined, since every
/// request asks, and nearly always hears success.
[[gnu::always_inline]] inline boost::system::error_code refusal(const auto& side,
                                                                std::size_t count) {
  if (side.shut) return errors::not_connected;
  if (side.outstanding) return errors::in_progress;
  if (count > basic_circular_stream::capacity) return errors::invalid_argument;
  return {};
}

void park(auto& side, std::size_t wanted, const auto& handler) {
  side.wanted = wanted;
  put(side.parked, handler);
}

/// What a request hears at once, decided under the lock and told once it is released: an error,
/// or what it asked for. Nothing where it has been parked.
template <class Buffers>
struct reply {
  bool parked = false;
  boost::system::error_code ec;
  Buffers buffers;
};

/// A parked request that has been taken out of its slot under the lock, with what it asked for:
/// it is called once the lock is released. Empty where nobody is woken.
template <class Handler, class Buffers>
struct wakeup {
  Handler handler;
  Buffers buffers;

  void operator()() const {
    if (handler) handler({}, buffers);
  }
};

}  // namespace

void basic_async_stream_buffer::async_prepare(std::size_t at_least,
                                              const boost::optional<std::size_t>& limit,
                                              const prepare_handler& handler) {
  const auto now = [&]() -> reply<mutable_buffers> {
    const std::lock_guard lock(mutex_);
    const bool must_wait = at_least > ring_.free_space();
    auto ec = refusal(producer_, at_least);
    if (!ec && must_wait && consumer_.shut) ec = errors::no_buffer_space;
    if (ec) return {.ec = ec};

    producer_.outstanding = true;
    prepare_limit_ = limit;
    if (!must_wait) return {.buffers = offer_space()};
    park(producer_, at_least, handler);
    return {.parked = true};
  }();
  if (!now.parked) handler(now.ec, now.buffers);
}

void basic_async_stream_buffer::commit(std::size_t count) {
  const auto woken = [&]() -> wakeup<fetch_handler, const_buffers> {
    const std::lock_guard lock(mutex_);
    producer_.outstanding = false;
    ring_.commit(count);
    size_.store(ring_.size(), std::memory_order_release);
    if (!consumer_.parked || consumer_.wanted > ring_.size()) return {};
    return {take(consumer_.parked), ring_.data()};
  }();
  woken();
}

void basic_async_stream_buffer::async_fetch_impl(std::size_t at_least,
                                                 const fetch_handler& handler) {
  const auto now = [&]() -> reply<const_buffers> {
    const std::lock_guard lock(mutex_);
    const bool must_wait = at_least > ring_.size();
    auto ec = refusal(consumer_, at_least);
    if (!ec && must_wait && producer_.shut) ec = end_reason_;
    if (ec) return {.ec = ec};

    consumer_.outstanding = true;
    if (!must_wait) return {.buffers = ring_.data()};
    park(consumer_, at_least, handler);
    return {.parked = true};
  }();
  if (!now.parked) handler(now.ec, now.buffers);
}

std::optional<const_buffers> basic_async_stream_buffer::try_fetch(std::size_t at_least) {
  const std::lock_guard lock(mutex_);
  if (at_least > ring_.size() || refusal(consumer_, at_least)) return std::nullopt;
  consumer_.outstanding = true;
  return ring_.data();
}

/// The usual consume wakes nobody, so it leaves the waking to a call of its own.
void basic_async_stream_buffer::consume(std::size_t count) {
  {
    const std::lock_guard lock(mutex_);
    consumer_.outstanding = false;
    ring_.consume(count);
    size_.store(ring_.size(), std::memory_order_release);
    if (!producer_.parked) return;
  }
  offer_to_parked_producer();
}

boost::system::error_code basic_async_stream_buffer::shutdown(
    side which, const boost::system::error_code& reason) {
  const bool producing = which != side::consumer;
  const bool consuming = which != side::producer;

  std::unique_lock lock(mutex_);
  const bool changes = (producing && !producer_.shut) || (consuming && !consumer_.shut);
  // A fetch must never succeed without its bytes, so the end always has a reason.
  if (producing && !producer_.shut) end_reason_ = reason ? reason : errors::eof;
  producer_.shut |= producing;
  consumer_.shut |= consuming;
  const auto producer = take(producer_.parked);
  const auto consumer = take(consumer_.parked);
  if (producer) producer_.outstanding = false;
  if (consumer) consumer_.outstanding = false;
  const boost::system::error_code consumer_error = consuming ? errors::broken_pipe : end_reason_;
  lock.unlock();

  if (producer) producer(producing ? errors::broken_pipe : errors::no_buffer_space, {});
  if (consumer) consumer(consumer_error, {});
  return changes ? boost::system::error_code() : errors::not_connected;
}

bool basic_async_stream_buffer::at_end() const {
  const std::lock_guard lock(mutex_);
  return producer_.shut && ring_.size() == 0;
}

void basic_async_stream_buffer::offer_to_parked_producer() {
  const auto woken = [&]() -> wakeup<prepare_handler, mutable_buffers> {
    const std::lock_guard lock(mutex_);
    if (!producer_.parked || producer_.wanted > ring_.free_space()) return {};
    return {take(producer_.parked), offer_space()};
  }();
  woken();
}

mutable_buffers basic_async_stream_buffer::offer_space() {
  const std::size_t free = ring_.free_space();
  return ring_.prepare(std::min(free, prepare_limit_.value_or(free)));
}

}  // namespace torv::util::asio
