#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>
#include <boost/optional.hpp>

#include "foundation/util/asio/no_copy_stream.hpp"
#include "src/request_broker/handle_count.hpp"

namespace torv::master::request_broker {

/// The result of a call, read in place. It keeps the worker leased, and may be dropped half read,
/// though not while a fetch is pending.
///
/// `eof` comes only after the whole length: a worker that dies before that gives another error.
class Response : public util::asio::abstract_async_no_copy_read_stream,
                 public handle_count<Response> {
 public:
  virtual std::size_t get_length() const = 0;
  /// The worker's token, where it has told one.
  virtual boost::optional<std::uint64_t> get_worker_id() = 0;
};

}  // namespace torv::master::request_broker
