#include "src/worker_manager/local_test_async_worker.hpp"

#include <climits>
#include <utility>

#include <boost/asio/error.hpp>

#include "foundation/zu/diag.hpp"
#include "proto/torv.master.VORTANParams.pb.h"
#include "proto/torv.master.VORTANResult.pb.h"
#include "src/common/error_code.hpp"

namespace torv::master::worker_manager {
namespace {

using worker_error = worker_protocol::error_code;

boost::system::error_code deal(const std::string& body, std::string& encoded_result) {
  VORTAN_Params params;
  // In two steps, or protobuf would complain of a missing field on standard error.
  if (body.size() > INT_MAX || !params.ParsePartialFromString(body) || !params.IsInitialized()) {
    return error_code::malformed_input();
  }
  VORTAN_Result result;
  result.mutable_lhs()->Swap(params.mutable_rhs());
  if (!result.SerializeToString(&encoded_result)) return error_code::internal_error();
  return {};
}

}  // namespace

void LocalTestAsyncWorker::create_context_impl(const zu::ustring&,
                                               const boost::optional<service::work_id_type>&,
                                               const id_handler& handler) {
  lock_type lock(mutex_);
  const std::uint64_t context = next_context_++;
  contexts_.insert(context);
  lock.unlock();
  handler({}, context);
}

void LocalTestAsyncWorker::destroy_context_impl(std::uint64_t context,
                                                const util::completion_handler& handler) {
  lock_type lock(mutex_);
  contexts_.erase(context);
  lock.unlock();
  handler({});
}

void LocalTestAsyncWorker::start_work(const worker_protocol::StartWorkRequest& request,
                                      const start_work_handler& handler) {
  lock_type lock(mutex_);
  const auto ec = begin_call(request);
  const std::uint64_t token = ec ? 0 : ++request_token_;
  lock.unlock();
  handler(ec, token);
}

boost::system::error_code LocalTestAsyncWorker::begin_call(
    const worker_protocol::StartWorkRequest& request) {
  if (!contexts_.contains(request.work_context())) return worker_error::work_context_invalid();
  if (request.work_type() != "deal") return worker_error::work_type_error();
  body_left_ = request.content_length().value_or(0);
  outcome_.reset();
  unread_ = {};
  compute_if_complete();  // no write will come for an empty body
  return {};
}

void LocalTestAsyncWorker::async_write_some_impl(std::uint64_t request_token,
                                                 const const_buffers_type& buffers,
                                                 const util::asio::transfer_handler& handler) {
  lock_type lock(mutex_);
  ZU_ASSERT(request_token == request_token_);
  const std::size_t size = boost::asio::buffer_size(buffers);
  if (size > body_left_) {
    lock.unlock();
    return handler(boost::asio::error::message_size, 0);
  }
  for (const auto& buffer : buffers) {
    body_.append(static_cast<const char*>(buffer.data()), buffer.size());
  }
  body_left_ -= size;
  compute_if_complete();
  unlock_and_deliver(lock);
  handler({}, size);
}

void LocalTestAsyncWorker::compute_if_complete() {
  if (body_left_ != 0 || outcome_) return;
  outcome_ = deal(std::exchange(body_, {}), result_);
  if (!*outcome_) unread_ = boost::asio::buffer(result_);
}

void LocalTestAsyncWorker::abort_work(std::uint64_t request_token,
                                      const util::completion_handler& handler) {
  lock_type lock(mutex_);
  ZU_ASSERT(request_token == request_token_);
  if (outcome_) {
    lock.unlock();
    return handler(error_code::internal_error());
  }
  body_.clear();
  body_left_ = 0;
  outcome_ = worker_error::work_request_aborted();
  unlock_and_deliver(lock);
  handler({});
}

void LocalTestAsyncWorker::get_result(std::uint64_t request_token, const result_handler& handler) {
  lock_type lock(mutex_);
  ZU_ASSERT(request_token == request_token_);
  on_result_ = handler;
  unlock_and_deliver(lock);
}

void LocalTestAsyncWorker::unlock_and_deliver(lock_type& lock) {
  if (!outcome_ || !on_result_) return lock.unlock();
  const auto handler = util::take(on_result_);
  const auto outcome = *outcome_;
  const std::uint64_t token = ++result_token_;
  const std::size_t length = unread_.size();
  lock.unlock();
  handler(outcome, token, length);
}

void LocalTestAsyncWorker::async_fetch_impl(std::uint64_t result_token, std::size_t at_least,
                                            const util::asio::fetch_handler& handler) {
  lock_type lock(mutex_);
  ZU_ASSERT(result_token == result_token_);
  const boost::asio::const_buffer unread = unread_;
  lock.unlock();
  if (unread.size() < at_least) return handler(boost::asio::error::eof, {});
  handler({}, {unread});
}

void LocalTestAsyncWorker::consume(std::uint64_t result_token, std::size_t count) {
  const lock_type lock(mutex_);
  ZU_ASSERT(result_token == result_token_);
  unread_ += count;
}

}  // namespace torv::master::worker_manager
