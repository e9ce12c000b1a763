#pragma once

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>

#include "foundation/util/completion_handler.hpp"

namespace torv::master::front_end {

/// A socket that takes lines in and sends texts out, one operation at a time. An operation under
/// way keeps the connection alive; closing the socket fails it.
class buffered_connection : public std::enable_shared_from_this<buffered_connection> {
 public:
  using line_handler = boost::function<void(const boost::system::error_code&, const std::string&)>;

  static constexpr std::size_t longest_line = 64 * 1024;

  explicit buffered_connection(boost::asio::io_context& io) : socket_(io) {}

  boost::asio::ip::tcp::socket& socket() { return socket_; }

  /// The line comes without its line feed. One that is too long is the error `message_size`.
  void read_line(const line_handler& handler);
  void write_reply(std::string reply, const util::completion_handler& handler);

 private:
  boost::asio::ip::tcp::socket socket_;
  std::string input_;  // may reach beyond the current line
  std::string reply_;
};

}  // namespace torv::master::front_end
