#pragma once

#include <memory>

#include "foundation/http/connection_info.hpp"
#include "foundation/http/request_head.hpp"
#include "foundation/service/work_id.hpp"
#include "foundation/util/asio/no_copy_stream.hpp"

namespace torv::http {

namespace detail {
class request_reader;
}

/// The body of a request, on loan from the connection. Giving it back, from any thread and with no
/// fetch under way, lets the connection skip what is left and go on to the next request or end.
/// That may happen inside the call, so a dispatcher gives it back last of all.
class body_guard {
 public:
  body_guard() = default;
  explicit body_guard(detail::request_reader& reader) : reader_(&reader) {}

  util::asio::abstract_async_no_copy_read_stream& stream() const;
  /// Whether all of it has been read. The stream's `eof` may also be a client that hung up.
  bool at_end() const;
  /// Makes this the connection's last request; what is left of the body is then not waited for.
  void close_after_request() const;
  /// The same, and a client that is still sending once the response is out is cut off.
  void close_without_lingering() const;

  /// Gives the body back, as the destructor does.
  void reset() { reader_.reset(); }

 private:
  struct give_back {
    void operator()(detail::request_reader* reader) const;
  };

  std::unique_ptr<detail::request_reader, give_back> reader_;
};

/// One request as the dispatcher chain sees it, for the duration of the call.
class request_context {
 public:
  request_context(detail::request_reader& reader, const request_head& head,
                  boost::optional<std::size_t> content_length)
      : reader_(reader), head_(head), content_length_(content_length) {}

  const connection_info& connection() const;
  const service::work_id_type& request_id() const;
  /// Its texts lie in the receive buffer, and are gone once the body has been taken.
  const request_head& head() const { return head_; }
  /// None for a body that is chunked or runs to the end of the connection.
  const boost::optional<std::size_t>& content_length() const { return content_length_; }

  /// At most once. A body that nobody takes is skipped.
  body_guard take_body();

 private:
  detail::request_reader& reader_;
  const request_head& head_;
  const boost::optional<std::size_t> content_length_;
};

}  // namespace torv::http
