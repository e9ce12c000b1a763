#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/http/request_context.hpp"
#include "foundation/http/response.hpp"
#include "foundation/util/operation_hold.hpp"
#include "src/front_end/http/body_spool.hpp"
#include "src/front_end/http/call_profile.hpp"
#include "src/request_broker/request_broker.hpp"

namespace torv::master::front_end {

/// What a request's path says is to be called. The component is the connection's dispatcher's,
/// which keeps it for the next call: a call uses it until it has started.
struct function_name {
  component_manager::ComponentLookup& component;
  const std::string& component_as_sent;
  std::string function;
};

/// What pumps a call's body into its worker. Most of the weight of a call, it lives with the
/// connection's dispatcher, which has one body under way at a time: the connection reads its next
/// request only once the body has been given back, after the pump has ended.
using body_pump = std::optional<util::asio::write_task<request_broker::Request>>;

/// One call, from its request to its response: waits for a worker, pumps the body into it, and
/// hands over the result, as the response that streams it. A body without a length is spooled
/// first, since a worker must be told the length.
///
/// Its pending handlers own it, and then the connection, once it has handed itself over. Once it
/// has started, the pump and the result go their ways side by side, each with members of its own.
/// The connection, and with it the broker and the profile state, last until the body has been
/// given back and the response handed over; the call touches none of them afterwards.
class function_call final : public http::ok_response,
                            public util::enable_intrusive_shared_from_this<function_call> {
 public:
  /// The most that is spooled where the broker sets no limit.
  static constexpr std::size_t default_spool_limit = 64 << 20;

  /// Takes the body of `request`, and pumps it with `pump`.
  function_call(request_broker::RequestBroker& broker, ProfileState& profile, function_name name,
                http::request_context& request, const http::ResponseHandler& respond,
                body_pump& pump);

  /// Either throws, or sees to it that the handler gets a response.
  void run(const boost::optional<std::size_t>& content_length);

  // The result, as the response streams it.
  boost::optional<std::size_t> content_length() override { return result_->get_length(); }
  std::optional<util::asio::const_buffers> try_fetch(std::size_t at_least) override {
    return result_->try_fetch(at_least);
  }
  void consume(std::size_t count) override { result_->consume(count); }
  boost::optional<std::size_t> max_size() override { return result_->max_size(); }

 private:
  void async_fetch_impl(std::size_t at_least, const util::asio::fetch_handler& handler) override {
    result_->async_fetch(at_least, handler);
  }

  void on_body_spooled(const boost::system::error_code& ec);
  void refuse_and_close(unsigned status, const std::string& message);
  void start(std::size_t size);
  [[noreturn]] void rethrow_as_refusal() const;
  void on_request_started(const boost::system::error_code& ec,
                          const request_broker::request_factory_type& make_request);
  void on_body_transferred();
  void release_body();
  void on_request_finished();

  // While the start, the result or the pump is under way; the result and the pump run side by
  // side.
  util::operation_hold<function_call> starting_;
  util::operation_hold<function_call> awaiting_result_;
  util::operation_hold<function_call> pumping_;

  request_broker::RequestBroker& broker_;
  const http::connection_info& connection_;
  const service::work_id_type id_;
  const function_name name_;
  const http::ResponseHandler respond_;
  call_profile profile_;

  // Also held while a spooled copy is sent. The connection's next call can then not take a worker
  // ahead of this one, and keep it while its response waits for ours.
  http::body_guard body_;
  std::unique_ptr<body_spool> spool_;
  boost::intrusive_ptr<request_broker::Request> request_;
  body_pump& pump_;

  util::thread::rendezvous start_and_result_;  // an early result waits for the start's record
  boost::system::error_code outcome_;
  boost::intrusive_ptr<request_broker::Response> result_;
};

}  // namespace torv::master::front_end
