#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "worker_protocol/abstract_async_worker.hpp"

namespace torv::master::worker_manager {

/// A worker inside the master, for a server without a runtime. Every component has the one function
/// "deal", whose outputs are its inputs.
///
/// Handlers run outside the lock, inside the call that completes them.
class LocalTestAsyncWorker final : public worker_protocol::AbstractAsyncWorker {
 public:
  LocalTestAsyncWorker(boost::asio::io_context& io, std::uint64_t token) : io_(io), token_(token) {}

  boost::asio::io_context& get_io_service() override { return io_; }
  void start_work(const worker_protocol::StartWorkRequest& request,
                  const start_work_handler& handler) override;
  void async_write_some_impl(std::uint64_t request_token, const const_buffers_type& buffers,
                             const util::asio::transfer_handler& handler) override;
  void abort_work(std::uint64_t request_token, const util::completion_handler& handler) override;
  void get_result(std::uint64_t request_token, const result_handler& handler) override;
  void async_fetch_impl(std::uint64_t result_token, std::size_t at_least,
                        const util::asio::fetch_handler& handler) override;
  boost::optional<std::size_t> max_size() override { return boost::none; }
  void consume(std::uint64_t result_token, std::size_t count) override;
  void shutdown(const util::completion_handler& handler) override { handler({}); }
  void hang_up() override {}
  error_history get_error_history() const override { return {}; }
  void clear_error_history() override {}

 private:
  using lock_type = std::unique_lock<std::mutex>;

  void get_token_impl(const id_handler& handler) override { handler({}, token_); }
  void create_context_impl(const zu::ustring& name,
                           const boost::optional<service::work_id_type>& work_id,
                           const id_handler& handler) override;
  void destroy_context_impl(std::uint64_t context,
                            const util::completion_handler& handler) override;

  boost::system::error_code begin_call(const worker_protocol::StartWorkRequest& request);
  void compute_if_complete();
  void unlock_and_deliver(lock_type& lock);

  boost::asio::io_context& io_;
  const std::uint64_t token_;

  std::mutex mutex_;
  std::set<std::uint64_t> contexts_;
  std::uint64_t next_context_ = 0;
  std::uint64_t request_token_ = 0;
  std::uint64_t result_token_ = 0;

  // The current call.
  std::string body_;
  std::uint64_t body_left_ = 0;
  std::optional<boost::system::error_code> outcome_;
  result_handler on_result_;
  std::string result_;
  boost::asio::const_buffer unread_;
};

}  // namespace torv::master::worker_manager
