#include "src/front_end/control/buffered_connection.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace torv::master::front_end {

void buffered_connection::read_line(const line_handler& handler) {
  boost::asio::async_read_until(
      socket_, boost::asio::dynamic_buffer(input_, longest_line + 1), '\n',
      [self = shared_from_this(), handler](const boost::system::error_code& ec, std::size_t size) {
        if (ec == boost::asio::error::not_found) {
          return handler(boost::asio::error::message_size, "");
        }
        if (ec) return handler(ec, "");
        const std::string line = self->input_.substr(0, size - 1);
        self->input_.erase(0, size);
        handler(ec, line);
      });
}

void buffered_connection::write_reply(std::string reply, const util::completion_handler& handler) {
  reply_ = std::move(reply);
  boost::asio::async_write(
      socket_, boost::asio::buffer(reply_),
      [self = shared_from_this(), handler](const auto& ec, std::size_t) { handler(ec); });
}

}  // namespace torv::master::front_end
