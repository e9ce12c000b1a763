/*
 * Forwards the calls of a request and its body guard to the request reader behind them, which
 * holds the state.
 */
#include "foundation/http/request_context.hpp"

#include "foundation/http/detail/request_reader.hpp"

namespace torv::http {

util::asio::abstract_async_no_copy_read_stream& body_guard::stream() const {
  return reader_->body();
}

bool body_guard::at_end() const { return reader_->body_at_end(); }

void body_guard::close_after_request() const { reader_->responses_.close_after_newest(); }

void body_guard::close_without_lingering() const {
  reader_->responses_.forgo_lingering();
  close_after_request();
}

// Stands in as the pointer's deleter but deletes nothing: it resumes the reader's step loop, which
// may run further steps within this call. An empty guard never gets here.
void body_guard::give_back::operator()(detail::request_reader* reader) const {
  reader->steps_.resume();
}

const connection_info& request_context::connection() const { return reader_.connection_; }
const service::work_id_type& request_context::request_id() const { return reader_.request_id_; }
body_guard request_context::take_body() { return reader_.take_body(); }

}  // namespace torv::http
