#include "src/request_broker/leased_call.hpp"

#include <utility>

#include "foundation/zu/diag.hpp"

namespace torv::master::request_broker {
namespace {

using scheduler::Lease;
using worker_protocol::AsyncWorkRequestToken;
using worker_protocol::AsyncWorkResultToken;

class BasicRequest final : public Request {
 public:
  BasicRequest(Lease lease, AsyncWorkRequestToken token)
      : lease_(std::move(lease)), token_(token) {}

  // Else the worker would wait for the rest of the body for ever. It does nothing to a whole one.
  ~BasicRequest() override {
    if (aborted_) return;
    lease_->abort_work(token_, [lease = lease_](const boost::system::error_code&) {});
  }

  boost::asio::io_context& get_io_service() override { return lease_->get_io_service(); }
  boost::optional<std::uint64_t> get_worker_id() override { return lease_->get_cached_token(); }

 private:
  void async_write_some_impl(const const_buffers_type& buffers,
                             const write_handler_type& handler) override {
    if (aborted_) zu::diag::terminate("tried to write data after abort!");
    lease_->async_write_some_impl(token_, buffers, handler);
  }

  void abort_impl(const abort_handler_type& handler) override {
    if (std::exchange(aborted_, true)) zu::diag::terminate("tried to call abort twice!");
    lease_->abort_work(token_, handler);
  }

  const Lease lease_;
  const AsyncWorkRequestToken token_;
  bool aborted_ = false;
};

class BasicResponse final : public Response {
 public:
  BasicResponse(Lease lease, AsyncWorkResultToken token, std::size_t length)
      : lease_(std::move(lease)), token_(token), length_(length) {}

  void consume(std::size_t count) override { lease_->consume(token_, count); }
  boost::optional<std::size_t> max_size() override { return lease_->max_size(); }
  std::size_t get_length() const override { return length_; }
  boost::optional<std::uint64_t> get_worker_id() override { return lease_->get_cached_token(); }

 private:
  void async_fetch_impl(std::size_t at_least, const util::asio::fetch_handler& handler) override {
    lease_->async_fetch_impl(token_, at_least, handler);
  }

  const Lease lease_;
  const AsyncWorkResultToken token_;
  const std::size_t length_;
};

class ResponseReader : public util::intrusive_count<ResponseReader> {
 public:
  ResponseReader(Lease lease, AsyncWorkRequestToken token)
      : lease_(std::move(lease)), token_(token) {}

  ~ResponseReader() {
    if (!read_) zu::diag::terminate("never read the response!");
  }

  boost::intrusive_ptr<Request> invoke(const response_handler_type& handler) {
    if (std::exchange(read_, true)) zu::diag::terminate("tried to read response twice!");
    handler_ = handler;
    lease_->get_result(
        token_, [self = shared_ptr(this)](const auto&... result) { self->on_result(result...); });
    return new BasicRequest(lease_, token_);
  }

 private:
  void on_result(const boost::system::error_code& ec, AsyncWorkResultToken token,
                 std::uint64_t length) {
    if (ec) return util::take(handler_)(ec, nullptr);
    util::take(handler_)({}, new BasicResponse(lease_, token, length));
  }

  const Lease lease_;
  const AsyncWorkRequestToken token_;
  bool read_ = false;
  response_handler_type handler_;
};

}  // namespace

request_factory_type make_response_reader(const Lease& lease, AsyncWorkRequestToken token) {
  return [reader = util::make_intrusive<ResponseReader>(lease, token)](
             const response_handler_type& handler) { return reader->invoke(handler); };
}

}  // namespace torv::master::request_broker
