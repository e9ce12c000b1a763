#include "foundation/http/chunked_response.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <boost/asio/error.hpp>

#include "foundation/util/completion_handler.hpp"

namespace torv::http {

using util::asio::const_buffers;
namespace errors = boost::asio::error;

void chunked_response::async_fetch_impl(std::size_t at_least,
                                        const util::asio::fetch_handler& handler) {
  if (failure_) return handler(failure_, {});
  wanted_ = at_least;
  handler_ = handler;
  fetch_inner(1);
}

void chunked_response::fetch_inner(std::size_t at_least) {
  if (last_chunk_queued_ && announced_ == 0) return offer({});
  inner().async_fetch(last_chunk_queued_ ? announced_ : at_least,
                      [this](const auto& ec, const auto& data) { handle_inner(ec, data); });
}

void chunked_response::handle_inner(const boost::system::error_code& ec,
                                    const const_buffers& data) {
  if (ec == errors::eof && !last_chunk_queued_) {
    announce(0);
    return fetch_inner(announced_);
  }
  if (ec) {
    failure_ = ec;
    return util::take(handler_)(ec, {});
  }
  const std::size_t size = boost::asio::buffer_size(data);
  if (size > announced_) announce(size - announced_);
  offer(data);
}

/// A size line also holds the line end behind the chunk before it, and the last one the trailer.
void chunked_response::announce(std::size_t size) {
  std::array<char, 2 * sizeof size> digits;
  std::string line = std::exchange(is_first_chunk_, false) ? "" : "\r\n";
  line.append(digits.begin(), std::to_chars(digits.begin(), digits.end(), size, 16).ptr);
  line += size == 0 ? "\r\n\r\n" : "\r\n";
  chunks_.push_back({std::move(line), size});
  announced_ += size;
  last_chunk_queued_ = size == 0;
}

void chunked_response::offer(const const_buffers& data) {
  const const_buffers batch = gather(data);
  if (boost::asio::buffer_size(batch) >= wanted_) return util::take(handler_)({}, batch);

  consume(0);
  if (batch.full()) return util::take(handler_)(errors::no_buffer_space, {});
  if (last_chunk_queued_) return util::take(handler_)(errors::eof, {});
  fetch_inner(boost::asio::buffer_size(data) + 1);
}

const_buffers chunked_response::gather(const_buffers data) const {
  const_buffers batch;
  auto source = data.begin();
  for (const chunk& next : chunks_) {
    if (batch.full()) break;
    if (!next.line.empty()) batch.push_back(boost::asio::buffer(next.line));
    for (std::size_t left = next.data_size; left != 0;) {
      if (batch.full() || source == data.end()) return batch;
      batch.push_back(boost::asio::buffer(*source, left));
      left -= batch.back().size();
      *source += batch.back().size();
      if (source->size() == 0) ++source;
    }
  }
  return batch;
}

void chunked_response::consume(std::size_t count) {
  const bool inner_is_lent = announced_ != 0;
  std::size_t data_used = 0;
  while (count != 0) {
    chunk& front = chunks_.front();
    const std::size_t of_line = std::min(count, front.line.size());
    const std::size_t of_data = std::min(count - of_line, front.data_size);
    front.line.erase(0, of_line);
    front.data_size -= of_data;
    data_used += of_data;
    count -= of_line + of_data;
    if (front.line.empty() && front.data_size == 0) chunks_.pop_front();
  }
  announced_ -= data_used;
  if (inner_is_lent) inner().consume(data_used);
}

}  // namespace torv::http
