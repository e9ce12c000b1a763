#pragma once

#include "foundation/http/detail/chunk_grammar.hpp"
#include "foundation/util/asio/no_copy_stream.hpp"
#include "foundation/util/thread/rendezvous.hpp"

namespace torv::http::detail {

/// The data of a chunked body, lent straight out of the raw stream, which must outlive it. The
/// trailer stays in that stream.
///
/// A fetch fails with the raw stream's error or that of `chunk_position`, or with `no_memory` when
/// the bytes asked for lie in more than four pieces. The raw stream's end is `eof` too: only
/// `at_end` tells a whole body from one that broke off.
class chunked_stream_decoder final : public util::asio::abstract_async_no_copy_read_stream {
 public:
  explicit chunked_stream_decoder(abstract_async_no_copy_read_stream& raw) : raw_(raw) {}

  /// Whether the last chunk has been reached.
  bool at_end() const { return position_.at_end(); }

  void consume(std::size_t count) override;
  boost::optional<std::size_t> max_size() override { return raw_.max_size(); }

 private:
  void async_fetch_impl(std::size_t at_least, const util::asio::fetch_handler& handler) override;
  void fetch_raw();
  bool try_to_finish();
  bool finish(boost::system::error_code ec, const util::asio::const_buffers& data = {});

  abstract_async_no_copy_read_stream& raw_;
  chunk_position position_;  // of the first raw byte that has not been consumed
  util::asio::fetch_handler handler_;
  std::size_t data_wanted_ = 0;
  std::size_t raw_wanted_ = 0;
  util::thread::rendezvous fetched_;
  boost::system::error_code raw_error_;
  util::asio::const_buffers raw_bytes_;
};

}  // namespace torv::http::detail
