#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/intrusive_ptr.hpp>

#include "foundation/util/asio/limiting_stream.hpp"
#include "foundation/util/operation_hold.hpp"
#include "worker_protocol/abstract_async_worker.hpp"
#include "worker_protocol/wire.hpp"

namespace torv::worker_protocol {

class WorkerConnection;

/// The master's end of the connection to one worker process. Its creator accepts the connection
/// into `socket()` and then calls `start_reading`. The connection is closed with this object,
/// which an operation under way keeps alive.
///
/// A worker speaks only when a reply is due: once a request, and a call's whole body or its abort
/// marker, have left. One that sends anything beyond the end of a result, or before then, is out of
/// step: the request fails unsent, or the rest of its body, or its result fails, the history says
/// why, and the connection is closed. What has arrived unread when the last of a body leaves can't
/// be told from the reply, and is taken for it: a worker that sends a second reply that late has it
/// handed to its next call.
///
/// A call's request leaves with the first chunk of its body, or with its abort marker, in one
/// write; a failure to send it is recorded as `start_work`'s and reaches that write's handler.
/// Its result may be asked for before then, and takes no byte that comes before the last of the
/// body has been handed to the socket.
///
/// What the socket takes at once completes inside the call. The writing and the reading half of a
/// call share nothing but the history, which has a lock, and where the request is.
class RemoteAsyncWorker final : public AbstractAsyncWorker {
 public:
  explicit RemoteAsyncWorker(boost::asio::io_context& io);
  ~RemoteAsyncWorker() override;

  /// Only until `start_reading`.
  boost::asio::local::stream_protocol::socket& socket();
  void start_reading();
  /// Fails whatever is under way, and all that follows. From any thread.
  void close();

  boost::asio::io_context& get_io_service() override;
  void start_work(const StartWorkRequest& request, const start_work_handler& handler) override;
  void async_write_some_impl(AsyncWorkRequestToken token, const const_buffers_type& buffers,
                             const util::asio::transfer_handler& handler) override;
  void abort_work(AsyncWorkRequestToken token, const util::completion_handler& handler) override;
  void get_result(AsyncWorkRequestToken token, const result_handler& handler) override;
  /// A result that ends before its announced length fails with `connection_reset`.
  void async_fetch_impl(AsyncWorkResultToken token, std::size_t at_least,
                        const util::asio::fetch_handler& handler) override;
  std::optional<util::asio::const_buffers> try_fetch(AsyncWorkResultToken token,
                                                     std::size_t at_least) override;
  boost::optional<std::size_t> max_size() override;
  void consume(AsyncWorkResultToken token, std::size_t count) override;
  void shutdown(const util::completion_handler& handler) override;
  void hang_up() override;
  error_history get_error_history() const override;
  void clear_error_history() override;

 private:
  void get_token_impl(const id_handler& handler) override;
  void create_context_impl(const zu::ustring& name,
                           const boost::optional<service::work_id_type>& work_id,
                           const id_handler& handler) override;
  void destroy_context_impl(std::uint64_t context,
                            const util::completion_handler& handler) override;

  using pointer = boost::intrusive_ptr<RemoteAsyncWorker>;

  /// When a request leaves: at once, or with the next write, of the body or its abort marker.
  enum class delivery { at_once, with_what_follows };

  void send_request(const auto& request, delivery when, const util::completion_handler& on_sent);
  void send_unanswered(method_id method, const auto& request,
                       const util::completion_handler& handler);
  template <class Reply>
  void ask_for_id(method_id method, const auto& request,
                  load_outcome (*load)(const received&, Reply&), const id_handler& handler);
  void drop_rest_of_result(const util::completion_handler& on_dropped);
  void send_composed(delivery when, const util::completion_handler& on_sent);

  /// What the next write of a call's body, or of its abort marker, carries.
  enum class body_write { refused, with_request, alone };
  /// Moves the request on by a write that ends the body or not. Refused when the worker has sent
  /// bytes since the request was composed, and recorded as `method`'s, or as `start_work`'s if
  /// the request would have left with it.
  body_write begin_body_write(bool ends_the_body, method_id method);
  /// Whether the whole request has left, so that what comes may be its reply.
  bool reply_is_due() const;
  std::string& front_of_next_write(body_write write);

  void on_work_started(const boost::system::error_code& ec);
  load_outcome load_result(const received& in);
  void on_result(boost::system::error_code ec);
  void on_fetched(boost::system::error_code ec, const util::asio::const_buffers& buffers);
  void check_end_of_result();

  void check_request_token(AsyncWorkRequestToken token) const;
  void check_result_token(AsyncWorkResultToken token) const;
  /// Adds a failure to the history; nearly every outcome is none, and costs no call.
  void record(method_id method, const boost::system::error_code& ec) {
    if (ec) record_failure(method, ec);
  }
  void record_failure(method_id method, const boost::system::error_code& ec);

  const boost::intrusive_ptr<WorkerConnection> connection_;

  // While an operation of either half of a call is under way.
  util::operation_hold<RemoteAsyncWorker> writing_;
  util::operation_hold<RemoteAsyncWorker> reading_;

  // The writing half of a call.
  AsyncWorkRequestToken next_request_token_ = 0;
  boost::optional<AsyncWorkRequestToken> current_request_token_;
  std::uint64_t body_left_ = 0;
  /// Where a started call's request is. The reading half reads it too, since no byte that comes
  /// before the whole request has left can be its reply. `whole` also for a request with no body.
  enum class request_state : std::uint8_t { whole, held, body_under_way, out_of_step };
  std::atomic<request_state> request_ = request_state::whole;
  bool aborted_ = false;
  start_work_handler on_started_;
  util::asio::transfer_handler on_written_;

  // The reading half.
  AsyncWorkResultToken next_result_token_ = 0;
  boost::optional<AsyncWorkResultToken> current_result_token_;
  bool awaiting_result_ = false;
  /// Empty when the bytes that came were no reply, since none was due.
  std::optional<maybe<StartWorkResult>> reply_;
  /// The bytes of the last result, none before the first.
  util::asio::limiting_async_no_copy_read_stream result_;
  result_handler on_result_;
  util::asio::fetch_handler on_fetched_;

  mutable std::mutex history_mutex_;
  error_history history_;
  /// Whether `history_` holds anything; written under the lock.
  std::atomic<bool> has_history_ = false;
};

}  // namespace torv::worker_protocol
