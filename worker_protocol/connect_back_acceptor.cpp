#include "worker_protocol/connect_back_acceptor.hpp"

#include <filesystem>
#include <string>

#include <sys/un.h>

#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>

namespace torv::worker_protocol {

namespace {

const std::string folder_prefix = "zeb-";

}  // namespace

ConnectBackAcceptor::ConnectBackAcceptor(boost::asio::io_context& io,
                                         const boost::optional<zu::ustring>& socket_root,
                                         const boost::optional<zu::filesystem::upath>& notes)
    : folder_(std::in_place, folder_prefix,
              socket_root ? zu::filesystem::upath(*socket_root)
                          : zu::filesystem::upath(std::filesystem::temp_directory_path()),
              notes ? std::optional(*notes) : std::nullopt),
      acceptor_(io) {
  if (const auto ec = listen()) {
    BOOST_THROW_EXCEPTION(boost::system::system_error(
        ec, "cannot listen for workers in '" + folder_->path().native() + "'"));
  }
}

void ConnectBackAcceptor::remove_folders_left(const zu::filesystem::upath& notes) {
  util::filesystem::remove_noted_directories(notes, folder_prefix);
}

ConnectBackAcceptor::protocol::endpoint ConnectBackAcceptor::get_endpoint(
    boost::system::error_code& ec) {
  // Listens anew after a reset, and after a failure to listen, which is no reason to give up for
  // ever: a descriptor may be spare now.
  ec = acceptor_.is_open() ? boost::system::error_code() : listen();
  return endpoint_;
}

void ConnectBackAcceptor::reset_acceptor() { remove_endpoint(); }

boost::system::error_code ConnectBackAcceptor::shut_down() {
  boost::system::error_code ec;
  acceptor_.close(ec);
  endpoint_ = {};
  folder_.reset();
  return ec;
}

boost::system::error_code ConnectBackAcceptor::listen() {
  if (!folder_) return boost::asio::error::shut_down;
  const std::string path = folder_->path().native() + '/' + std::to_string(++endpoints_made_);
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return boost::asio::error::name_too_long;

  endpoint_.path(path);
  boost::system::error_code ec;
  acceptor_.open(protocol(), ec);
  if (!ec) acceptor_.bind(endpoint_, ec);
  if (!ec) acceptor_.listen(protocol::acceptor::max_listen_connections, ec);
  if (ec) remove_endpoint();
  return ec;
}

void ConnectBackAcceptor::remove_endpoint() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  util::filesystem::force_remove_all(std::filesystem::path(std::exchange(endpoint_, {}).path()));
}

}  // namespace torv::worker_protocol
