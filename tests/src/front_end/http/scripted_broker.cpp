/*
 * Plays a request broker without workers, choosing each outcome by the component's and the
 * function's name. A start either throws or gives its handler an error or a factory, and the
 * factory makes a request that gathers the body. Once the announced number of bytes has come, the
 * request posts a response that holds them, or an error. The result handler is moved out when an
 * outcome is reported, so an empty one marks a call that is over. Requests and responses count
 * themselves in the broker, which must outlive them.
 */
#include "tests/src/front_end/http/scripted_broker.hpp"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "src/common/error_code.hpp"
#include "worker_protocol/error_code.hpp"

namespace torv::master {
namespace {

using request_broker::response_handler_type;
namespace errors = boost::asio::error;

constexpr std::uint64_t worker_id = 7;

struct lease {
  explicit lease(scripted_broker& broker) : count(broker.leases) { ++count; }
  ~lease() { --count; }
  std::atomic<int>& count;
};

class scripted_response final : public request_broker::Response {
 public:
  scripted_response(scripted_broker& broker, std::string bytes, std::size_t length)
      : io_(broker.io), lease_(broker), bytes_(std::move(bytes)), length_(length) {}

  std::size_t get_length() const override { return length_; }
  boost::optional<std::uint64_t> get_worker_id() override { return worker_id; }
  void consume(std::size_t count) override { unread_ += count; }
  boost::optional<std::size_t> max_size() override { return 16384; }

 private:
  // The same bytes are lent again until they are consumed, at most 16384 at a time, and the
  // minimum asked for is ignored. The posted function holds a plain pointer to the response, so
  // the caller must keep that alive until the handler has run.
  void async_fetch_impl(std::size_t, const util::asio::fetch_handler& handler) override {
    boost::asio::post(io_, [this, handler] {
      if (unread_.size() != 0) return handler({}, {boost::asio::buffer(unread_, 16384)});
      // With `half-result` and a body of 10 bytes the length is 20, so a reset follows the 10. An
      // empty body doubles to 0 and still ends as a whole result.
      if (length_ == bytes_.size()) return handler(errors::eof, {});
      handler(errors::connection_reset, {});
    });
  }

  boost::asio::io_context& io_;
  const lease lease_;
  const std::string bytes_;
  const std::size_t length_;
  // Points into `bytes_`, so it must be declared, and thus initialised, after it.
  boost::asio::const_buffer unread_ = boost::asio::buffer(bytes_);
};

class scripted_request final : public request_broker::Request {
 public:
  scripted_request(scripted_broker& broker, std::string script, std::size_t size,
                   response_handler_type on_result)
      : broker_(broker),
        lease_(broker),
        script_(std::move(script)),
        size_(size),
        on_result_(std::move(on_result)) {
    // Runs the handler inside the constructor, before the factory has returned the request. Later
    // writes then find no handler and fail.
    if (script_ == "at-once") util::take(on_result_)(errors::broken_pipe, nullptr);
    if (size_ == 0) answer();
  }

  boost::asio::io_context& get_io_service() override { return broker_.io; }
  boost::optional<std::uint64_t> get_worker_id() override { return worker_id; }

 private:
  void async_write_some_impl(const const_buffers_type& buffers,
                             const write_handler_type& handler) override {
    // Tested before the new bytes are added: of 10 bytes, a write that reaches 6 still succeeds
    // and the next one fails. A body written in one piece is answered.
    if (script_ == "dies" && body_.size() > size_ / 2) report(errors::broken_pipe);
    if (!on_result_) return handler(errors::broken_pipe, 0);
    body_.append(buffers_begin(buffers), buffers_end(buffers));
    if (body_.size() == size_) answer();
    handler({}, boost::asio::buffer_size(buffers));
  }

  void abort_impl(const abort_handler_type& handler) override {
    ++broker_.aborts;
    report(worker_protocol::error_code::work_request_aborted());
    boost::asio::post(broker_.io, [handler] { handler({}); });
  }

  void answer() {
    if (script_.starts_with("error-")) {
      return report(worker_protocol::error_code(std::stoi(script_.substr(6))));
    }
    report({}, new scripted_response(broker_, body_, script_ == "half-result" ? 2 * size_ : size_));
  }

  void report(const boost::system::error_code& ec,
              const boost::intrusive_ptr<request_broker::Response>& result = nullptr) {
    boost::asio::post(broker_.io,
                      [handler = util::take(on_result_), ec, result] { handler(ec, result); });
  }

  scripted_broker& broker_;
  const lease lease_;
  const std::string script_;
  const std::size_t size_;
  response_handler_type on_result_;
  std::string body_;
};

}  // namespace

void scripted_broker::start_request_impl(component_manager::ComponentLookup& lookup,
                                         const std::string& function,
                                         const request_broker::WorkRequestIdentifier&,
                                         std::size_t request_size,
                                         const request_broker::request_handler_type& handler) {
  const zu::ustring& component = lookup.name();
  if (component == u"broken") throw std::runtime_error("out of order");
  if (component != u"app") throw request_broker::ComponentNotFound();
  // Copies its arguments, since it may run after this call has returned.
  const auto start = [this, function, request_size, handler] {
    if (function == "unavailable") return handler(error_code::worker_pool_unavailable(), {});
    // The factory refers to the values captured by `start`, so the handler must call it before
    // returning.
    handler({}, [&](const response_handler_type& on_result) {
      return new scripted_request(*this, function, request_size, on_result);
    });
  };
  if (function == "queued") return queued(start);
  // A busy pool answers later, and one with an idle worker inside the call.
  request_size % 2 == 0 ? boost::asio::post(io, start) : start();
}

}  // namespace torv::master
