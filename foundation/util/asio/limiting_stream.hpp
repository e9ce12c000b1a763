#pragma once

#include "foundation/util/asio/no_copy_stream.hpp"

namespace torv::util::asio {

/// The first `limit` bytes of another stream, which must outlive it. Asking for more than remains
/// is `invalid_argument`, or the end of the data once nothing remains.
///
/// It may be aimed at one source after another, so that a reader of many keeps one.
class limiting_async_no_copy_read_stream final : public abstract_async_no_copy_read_stream {
 public:
  /// Aimed at nothing: to be aimed before it is read.
  limiting_async_no_copy_read_stream() = default;
  limiting_async_no_copy_read_stream(abstract_async_no_copy_read_stream& source,
                                     std::size_t limit) {
    aim(source, limit);
  }

  /// Starts over on the first `limit` bytes of `source`, while no fetch is under way.
  void aim(abstract_async_no_copy_read_stream& source, std::size_t limit) {
    source_ = &source;
    remaining_ = limit;
  }

  std::size_t remaining() const { return remaining_; }

  std::optional<const_buffers> try_fetch(std::size_t at_least) override;
  void consume(std::size_t count) override;
  bool exhausted() override { return remaining_ == 0; }
  boost::optional<std::size_t> max_size() override { return source_->max_size(); }

 private:
  void async_fetch_impl(std::size_t at_least, const fetch_handler& handler) override;
  void handle_fetch(const boost::system::error_code& ec, const const_buffers& buffers);

  abstract_async_no_copy_read_stream* source_ = nullptr;
  std::size_t remaining_ = 0;
  std::size_t requested_ = 0;
  fetch_handler handler_;
};

}  // namespace torv::util::asio
