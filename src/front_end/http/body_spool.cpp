/*
 * Stores a request body in an unlinked temporary file and hands it back block by block. Writes
 * append at the descriptor's own offset, while fetches use pread at consumed_, so reading doesn't
 * move the place of the next write. The gap between size_ and consumed_ is what is left to fetch.
 */
#include "src/front_end/http/body_spool.hpp"

#include <filesystem>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace torv::master::front_end {
namespace {

boost::system::error_code last_error() { return {errno, boost::system::system_category()}; }

zu::file_descriptor make_unlinked_file() {
  std::error_code error;
  std::string name = std::filesystem::temp_directory_path(error) / "zeb-body-XXXXXX";
  // mkostemp writes the chosen name back into `name`, which the unlink below needs. A failed
  // directory lookup skips the call through -1.
  zu::file_descriptor file(error ? -1 : ::mkostemp(name.data(), O_CLOEXEC));
  if (!file) {
    // The client reads this, so it names no path.
    const std::string reason = error ? error.message() : last_error().message();
    BOOST_THROW_EXCEPTION(std::runtime_error("Cannot store the request body: " + reason));
  }
  ::unlink(name.c_str());
  return file;
}

}  // namespace

body_spool::body_spool(boost::asio::io_context& io, std::size_t limit)
    : io_(io), limit_(limit), file_(make_unlinked_file()) {}

void body_spool::fill(abstract_async_no_copy_read_stream& body, util::completion_handler handler) {
  filler_.emplace(*this, body).run(std::move(handler));
}

void body_spool::async_write_some(const util::asio::const_buffers& buffers,
                                  const util::asio::transfer_handler& handler) {
  // size_ never passes limit_, so the subtraction can't wrap. With a limit of 100 and 90 stored,
  // 10 more bytes are taken, but 11 are refused whole.
  if (boost::asio::buffer_size(buffers) > limit_ - size_) {
    return handler(boost::asio::error::message_size, 0);
  }
  util::bounded_vector<iovec, util::asio::const_buffers::capacity()> pieces;
  for (const auto& piece : buffers) {
    pieces.push_back({const_cast<void*>(piece.data()), piece.size()});
  }
  const ssize_t written = ::writev(file_.get(), pieces.begin(), static_cast<int>(pieces.size()));
  if (written < 0) return handler(last_error(), 0);
  size_ += written;
  handler({}, written);
}

void body_spool::async_fetch_impl(std::size_t at_least, const util::asio::fetch_handler& handler) {
  if (at_least > size_ - consumed_) return handler(boost::asio::error::eof, {});
  const ssize_t got =
      ::pread(file_.get(), block_.data(), block_.size(), static_cast<off_t>(consumed_));
  if (got < 0) return handler(last_error(), {});
  // One fetch yields at most a block: asking for 20000 bytes while 30000 remain reads 16384 and
  // ends here.
  if (std::cmp_less(got, at_least)) return handler(boost::asio::error::invalid_argument, {});
  handler({}, {boost::asio::buffer(block_, got)});
}

}  // namespace torv::master::front_end
