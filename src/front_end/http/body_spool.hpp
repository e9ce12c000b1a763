#pragma once

#include <array>

#include "foundation/util/asio/transfer_task.hpp"
#include "foundation/zu/file_descriptor.hpp"

namespace torv::master::front_end {

/// Holds a body of unknown length in a temporary file that has no name, and then lends it out
/// again. Its writes and fetches complete inside the call: they only go as far as the page cache.
class body_spool final : public util::asio::abstract_async_no_copy_read_stream {
 public:
  /// Throws when the file can't be made.
  body_spool(boost::asio::io_context& io, std::size_t limit);

  /// Stores `body`. Completes with the error that ended it, with `message_size` for a body above
  /// the limit, or with the file's error; `failed` tells the last two from the first.
  void fill(abstract_async_no_copy_read_stream& body, util::completion_handler handler);
  bool failed() const { return filler_->state() == util::asio::transfer_state::copying; }

  std::size_t limit() const { return limit_; }
  std::size_t size() const { return size_; }
  /// Whether all of it has been read back.
  bool at_end() const { return consumed_ == size_; }

  void consume(std::size_t count) override { consumed_ += count; }
  boost::optional<std::size_t> max_size() override { return block_.size(); }

  // For the transfer that fills it.
  boost::asio::io_context& get_io_service() const { return io_; }
  void async_write_some(const util::asio::const_buffers& buffers,
                        const util::asio::transfer_handler& handler);

 private:
  void async_fetch_impl(std::size_t at_least, const util::asio::fetch_handler& handler) override;

  boost::asio::io_context& io_;
  const std::size_t limit_;
  const zu::file_descriptor file_;
  std::optional<util::asio::write_task<body_spool>> filler_;
  std::size_t size_ = 0;
  std::size_t consumed_ = 0;
  std::array<char, 16384> block_;
};

}  // namespace torv::master::front_end
