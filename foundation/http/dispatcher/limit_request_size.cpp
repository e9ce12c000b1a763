/*
 * Lets a request through or throws its 413 answer, judging by the announced length alone: one
 * without a length passes, as does one of exactly the maximum size.
 */
#include "foundation/http/dispatcher/limit_request_size.hpp"

#include "foundation/http/detail/discard_task.hpp"
#include "foundation/http/error_response.hpp"
#include "foundation/util/asio/limiting_stream.hpp"

namespace torv::http::dispatcher {
namespace {

/// Holds a body until its first bytes have gone by.
struct bounded_drain {
  bounded_drain(request_context& request, std::size_t limit)
      : body(request.take_body()), limited(body.stream(), limit), task(request.connection().io) {}

  // Comes first because members are initialised in this order, and the limited stream is built on
  // this body's stream.
  body_guard body;
  util::asio::limiting_async_no_copy_read_stream limited;
  detail::discard_task task;
};

}  // namespace

void limit_request_size::operator()(request_context& request, const ResponseHandler& handler) {
  const boost::optional<std::size_t>& size = request.content_length();
  if (!max_request_size_ || !size || *size <= *max_request_size_) return (*next_)(request, handler);

  if (linger_threshold_ && *size > *linger_threshold_) {
    // The throw below leaves this function while the drain may still be reading, so the completion
    // handler shares its ownership.
    const auto drain = std::make_shared<bounded_drain>(request, *linger_threshold_);
    drain->body.close_without_lingering();
    // Success or failure, the end of the drain gives the body back, without which the connection
    // could not go on to its end.
    drain->task.run(drain->limited, [drain](const auto&) { drain->body.reset(); });
  }
  BOOST_THROW_EXCEPTION(do_not_continue(
      request.connection().io, request.request_id(), 413,
      "Content-Length exceeds size limit of " + std::to_string(*max_request_size_) + " bytes"));
}

}  // namespace torv::http::dispatcher
