/*
 * A `Response` over a stream buffer that it owns: the caller fetches, reads the bytes in place,
 * then consumes them to move on.
 */
#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/streambuf.hpp>

#include "src/request_broker/response.hpp"

namespace torv::master::request_broker {

/// A result that is in memory already. Every fetch completes inside the call.
class BufferedResponse final : public Response {
 public:
  BufferedResponse(boost::asio::io_context& io, const boost::optional<std::uint64_t>& worker_id,
                   std::unique_ptr<boost::asio::streambuf>&& buffer);

  boost::asio::io_context& get_io_service() const { return io_; }

  void consume(std::size_t count) override { buffer_->consume(count); }
  // The bound on how large the buffer may grow, not the number of bytes left in it.
  boost::optional<std::size_t> max_size() override { return buffer_->max_size(); }
  // Stays the full length of the result, however much has been consumed.
  std::size_t get_length() const override { return length_; }
  boost::optional<std::uint64_t> get_worker_id() override { return worker_id_; }

 private:
  void async_fetch_impl(std::size_t at_least, const util::asio::fetch_handler& handler) override;

  // Only a reference, so the context must outlive the response.
  boost::asio::io_context& io_;
  const boost::optional<std::uint64_t> worker_id_;
  // Must stay declared before `length_`, which is initialised from its size, and must not be null.
  const std::unique_ptr<boost::asio::streambuf> buffer_;
  const std::size_t length_;
};

}  // namespace torv::master::request_broker
