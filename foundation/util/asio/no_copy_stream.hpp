#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/system/error_code.hpp>

#include "foundation/util/bounded_vector.hpp"

namespace torv::util::asio {

/// Bytes that a stream holds and lends to its reader.
using const_buffers = bounded_vector<boost::asio::const_buffer, 4>;
/// Free space that a stream lends to its writer.
using mutable_buffers = bounded_vector<boost::asio::mutable_buffer, 2>;

using fetch_handler = boost::function<void(const boost::system::error_code&, const const_buffers&)>;
using prepare_handler =
    boost::function<void(const boost::system::error_code&, const mutable_buffers&)>;
/// Receives the number of bytes that one read or write has moved.
using transfer_handler = boost::function<void(const boost::system::error_code&, std::size_t)>;

/// A stream that shows its reader the bytes it holds instead of copying them out.
///
/// The reader fetches, uses what it likes, and consumes. A fetch completes exactly once, on any
/// thread and possibly inside the call: with at least the bytes asked for, which stay valid until
/// `consume`, or with an error and none. The end of the data is `boost::asio::error::eof`. Every
/// successful fetch is ended by one `consume`, if only of 0 bytes, before the next.
class abstract_async_no_copy_read_stream {
 public:
  virtual ~abstract_async_no_copy_read_stream() = default;

  void async_fetch(std::size_t at_least, const fetch_handler& handler) {
    async_fetch_impl(at_least, handler);
  }

  /// A fetch that completes at once or not at all: the bytes, where at least `at_least` are at
  /// hand and the fetch would succeed, to be ended by a `consume` as any fetch is; else none, and
  /// nothing has changed. A stream that can't tell without waiting says none.
  virtual std::optional<const_buffers> try_fetch(std::size_t /*at_least*/) { return std::nullopt; }

  virtual void consume(std::size_t count) = 0;

  /// Whether every byte has been lent and consumed, so that a fetch would meet `eof` at once. A
  /// stream that can't tell without waiting says false.
  virtual bool exhausted() { return false; }

  /// The most that one fetch can ask for; none where there is no limit.
  virtual boost::optional<std::size_t> max_size() = 0;

 protected:
  virtual void async_fetch_impl(std::size_t at_least, const fetch_handler& handler) = 0;
};

}  // namespace torv::util::asio
