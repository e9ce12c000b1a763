#include "foundation/util/asio/serialize_task.hpp"

#include <boost/archive/archive_exception.hpp>

#include "foundation/util/asio/buffers_streambuf.hpp"
#include "foundation/util/asio/error.hpp"

namespace torv::util::asio {
namespace {

/// The number of bytes that the value took; one more than there are when it needs more.
std::size_t serialize(const async_no_copy_serialize_task::loader& load,
                      const const_buffers& buffers) {
  using boost::archive::archive_exception;
  basic_buffers_streambuf source(buffers);
  try {
    load(source);
    return source.position();
  } catch (const archive_exception& failure) {
    const bool cut_short = failure.code == archive_exception::invalid_signature ||
                           failure.code == archive_exception::input_stream_error;
    if (!cut_short || source.position() != boost::asio::buffer_size(buffers)) throw;
    return source.position() + 1;
  }
}

}  // namespace

void async_no_copy_serialize_task::run(completion_handler handler) {
  handler_ = std::move(handler);
  wanted_ = 1;
  fetch();
}

void async_no_copy_serialize_task::fetch() {
  do {
    stream_.async_fetch(wanted_,
                        [this](const auto& ec, const auto& buffers) { handle_fetch(ec, buffers); });
  } while (fetched_.arrive() && !try_to_finish());
}

void async_no_copy_serialize_task::handle_fetch(const boost::system::error_code& ec,
                                                const const_buffers& buffers) {
  fetch_error_ = ec;
  buffers_ = buffers;
  if (fetched_.arrive() && !try_to_finish()) fetch();
}

bool async_no_copy_serialize_task::try_to_finish() {
  boost::system::error_code outcome = fetch_error_;
  if (!outcome) {
    std::size_t used = 0;
    try {
      used = serialize(load_, buffers_);
    } catch (...) {
      outcome = error::serialization_error();
    }
    if (used > boost::asio::buffer_size(buffers_)) {
      wanted_ = used;
      stream_.consume(0);
      return false;
    }
    stream_.consume(used);
  }
  take(handler_)(outcome);
  return true;
}

}  // namespace torv::util::asio
