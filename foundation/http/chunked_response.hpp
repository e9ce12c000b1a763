#pragma once

#include <deque>

#include "foundation/http/response.hpp"

namespace torv::http {

/// A response with its body in chunked transfer coding. Whatever a fetch finds new in the inner
/// response becomes one chunk, and its bytes are lent as they are, between the size lines.
class chunked_response final : public wrapped_response {
 public:
  using wrapped_response::wrapped_response;

  void consume(std::size_t count) override;
  boost::optional<std::size_t> max_size() override { return boost::none; }

 private:
  /// What has not been consumed of a chunk.
  struct chunk {
    std::string line;
    std::size_t data_size;
  };

  void async_fetch_impl(std::size_t at_least, const util::asio::fetch_handler& handler) override;
  void fetch_inner(std::size_t at_least);
  void handle_inner(const boost::system::error_code& ec, const util::asio::const_buffers& data);
  void announce(std::size_t size);
  void offer(const util::asio::const_buffers& data);
  util::asio::const_buffers gather(util::asio::const_buffers data) const;

  std::deque<chunk> chunks_;
  std::size_t announced_ = 0;  // the data of `chunks_`
  bool is_first_chunk_ = true;
  bool last_chunk_queued_ = false;
  boost::system::error_code failure_;  // kept, or the next fetch might take it for the end
  std::size_t wanted_ = 0;
  util::asio::fetch_handler handler_;
};

}  // namespace torv::http
