#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/any.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>

#include "foundation/util/asio/no_copy_stream.hpp"
#include "foundation/util/completion_handler.hpp"
#include "foundation/util/intrusive_count.hpp"
#include "foundation/zu/ustring.hpp"
#include "worker_protocol/messages.hpp"

namespace torv::worker_protocol {

/// Names a started call, and its result, until the next request on the same worker. Using one later
/// ends the process: it would mix two callers' bytes.
using AsyncWorkRequestToken = std::uint64_t;
using AsyncWorkResultToken = std::uint64_t;

/// One worker, as the master sees it.
///
/// It serves one user at a time, as a rule the holder of its lease, who makes one request at a
/// time. Within a call, writing the body and reading the result are independent of each other, and
/// each is one operation at a time. A handler runs on any thread, possibly inside the call.
class AsyncWorker : public util::intrusive_count<AsyncWorker> {
 public:
  using const_buffers_type = util::asio::const_buffers;
  /// Receives a token or a context, which is there exactly when there is no error.
  using id_handler = boost::function<void(const boost::system::error_code&,
                                          const boost::optional<std::uint64_t>&)>;
  using start_work_handler =
      boost::function<void(const boost::system::error_code&, const AsyncWorkRequestToken&)>;
  using result_handler = boost::function<void(const boost::system::error_code&,
                                              const AsyncWorkResultToken&, std::uint64_t length)>;

  enum class method_id {
    get_token,
    create_context,
    destroy_context,
    start_work,
    async_write_some,
    abort_work,
    get_result,
    async_fetch,
    shutdown,
  };
  using error_history = std::vector<std::pair<method_id, boost::system::error_code>>;

  virtual ~AsyncWorker() = default;

  virtual boost::asio::io_context& get_io_service() = 0;

  virtual void get_token(const id_handler& handler) = 0;
  /// Empty until `get_token` has succeeded.
  virtual boost::optional<std::uint64_t> get_cached_token() const = 0;

  /// The context that was created under `name` and has not been destroyed.
  virtual boost::optional<std::uint64_t> get_cached_context(const zu::ustring& name) const = 0;
  /// `data` is kept for as long as the context exists.
  virtual void create_context(const zu::ustring& name,
                              const boost::optional<service::work_id_type>& work_id,
                              const boost::any& data, const id_handler& handler) = 0;
  virtual void destroy_context(std::uint64_t context, const util::completion_handler& handler) = 0;

  /// A call that has started must be followed by `get_result`.
  virtual void start_work(const StartWorkRequest& request, const start_work_handler& handler) = 0;
  /// Writes all of `buffers`. More than is left of the announced length fails with `message_size`,
  /// and nothing is written.
  virtual void async_write_some_impl(AsyncWorkRequestToken token, const const_buffers_type& buffers,
                                     const util::asio::transfer_handler& handler) = 0;
  /// Gives up on the rest of the body. The call still has a result.
  virtual void abort_work(AsyncWorkRequestToken token, const util::completion_handler& handler) = 0;
  /// May be asked for before the body has been written.
  virtual void get_result(AsyncWorkRequestToken token, const result_handler& handler) = 0;

  // The bytes of a result, by the rules of a no-copy read stream. What has not been consumed by the
  // next request is dropped.
  virtual void async_fetch_impl(AsyncWorkResultToken token, std::size_t at_least,
                                const util::asio::fetch_handler& handler) = 0;
  /// A fetch that completes at once or not at all; a worker that can't tell without waiting says
  /// none.
  virtual std::optional<util::asio::const_buffers> try_fetch(AsyncWorkResultToken /*token*/,
                                                             std::size_t /*at_least*/) {
    return std::nullopt;
  }
  virtual boost::optional<std::size_t> max_size() = 0;
  virtual void consume(AsyncWorkResultToken token, std::size_t count) = 0;

  /// Asks the worker to exit, and does not wait for that.
  virtual void shutdown(const util::completion_handler& handler) = 0;
  /// For a worker that has exited: ends the connection both ways, though a process that it left
  /// behind may hold it open. What the worker sent is still read, and then comes the end; a write
  /// under way or after fails. From any thread.
  virtual void hang_up() = 0;

  /// The failures of the connection, oldest first. An error that the worker reported is none.
  virtual error_history get_error_history() const = 0;
  virtual void clear_error_history() = 0;
};

}  // namespace torv::worker_protocol
