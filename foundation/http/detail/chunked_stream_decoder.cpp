#include "foundation/http/detail/chunked_stream_decoder.hpp"

#include <algorithm>
#include <limits>

#include <boost/asio/error.hpp>

#include "foundation/util/completion_handler.hpp"

namespace torv::http::detail {
namespace {

using util::asio::const_buffers;

struct walk_result {
  std::size_t raw_size = 0;
  std::size_t data_size = 0;
  const_buffers data;
};

/// Moves `position` through `raw`, over `data_limit` bytes of data at most and the framing around
/// them.
walk_result walk(chunk_position& position, const const_buffers& raw, std::size_t data_limit) {
  walk_result passed;
  for (boost::asio::const_buffer rest : raw) {
    while (rest.size() != 0 && !position.is_final()) {
      std::size_t step = 1;
      if (position.data_left() == 0) {
        position.pass_framing(*static_cast<const char*>(rest.data()));
      } else {
        step = std::min({rest.size(), position.data_left(), data_limit - passed.data_size});
        if (step == 0 || passed.data.full()) return passed;
        position.pass_data(step);
        passed.data.push_back({rest.data(), step});
        passed.data_size += step;
      }
      passed.raw_size += step;
      rest += step;
    }
  }
  return passed;
}

}  // namespace

void chunked_stream_decoder::async_fetch_impl(std::size_t at_least,
                                              const util::asio::fetch_handler& handler) {
  if (position_.at_end()) return handler(boost::asio::error::eof, {});
  if (position_.is_final()) return handler(position_.error(), {});
  handler_ = handler;
  data_wanted_ = raw_wanted_ = at_least;
  fetch_raw();
}

void chunked_stream_decoder::fetch_raw() {
  do {
    raw_.async_fetch(raw_wanted_, [this](const auto& ec, const auto& bytes) {
      raw_error_ = ec;
      raw_bytes_ = bytes;
      if (fetched_.arrive() && !try_to_finish()) fetch_raw();
    });
  } while (fetched_.arrive() && !try_to_finish());
}

bool chunked_stream_decoder::try_to_finish() {
  if (raw_error_) return finish(raw_error_);

  chunk_position ahead = position_;
  const walk_result found = walk(ahead, raw_bytes_, std::numeric_limits<std::size_t>::max());
  if (found.data_size >= data_wanted_) return finish({}, found.data);

  if (ahead.is_final()) {
    position_ = ahead;
    raw_.consume(found.raw_size);
    return finish(ahead.at_end() ? boost::asio::error::eof : ahead.error());
  }

  // Gives up the framing in front of the data, so that a long size line never fills the raw stream.
  const std::size_t framing = walk(position_, raw_bytes_, 0).raw_size;
  raw_.consume(framing);
  if (found.data.full()) return finish(boost::asio::error::no_memory);
  raw_wanted_ = found.raw_size - framing + data_wanted_ - found.data_size;
  return false;
}

bool chunked_stream_decoder::finish(boost::system::error_code ec, const const_buffers& data) {
  util::take(handler_)(ec, data);
  return true;
}

void chunked_stream_decoder::consume(std::size_t count) {
  raw_.consume(walk(position_, raw_bytes_, count).raw_size);
}

}  // namespace torv::http::detail
