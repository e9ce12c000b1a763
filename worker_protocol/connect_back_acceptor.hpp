#pragma once

#include <cstdint>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/optional.hpp>

#include "foundation/util/filesystem.hpp"
#include "foundation/zu/ustring.hpp"

namespace torv::worker_protocol {

/// The local socket to which workers connect. It lies in a folder of its own that only our user can
/// enter, and that goes with it. Not for two threads at once.
class ConnectBackAcceptor {
 public:
  using protocol = boost::asio::local::stream_protocol;

  /// The folder is made in `socket_root`, or else in the system's temporary folder, and noted in
  /// `notes` while it exists. Throws when it can't listen.
  ConnectBackAcceptor(boost::asio::io_context& io, const boost::optional<zu::ustring>& socket_root,
                      const boost::optional<zu::filesystem::upath>& notes = boost::none);

  /// Removes the folders that acceptors of a process that has ended noted in `notes`, and nothing
  /// else; see `util::filesystem::remove_noted_directories`.
  static void remove_folders_left(const zu::filesystem::upath& notes);

  protocol::endpoint get_endpoint(boost::system::error_code& ec);
  protocol::acceptor& get_acceptor() { return acceptor_; }

  /// Moves to a new endpoint. An accept under way fails, and whoever has connected without being
  /// accepted, or has yet to connect, is turned away. Nothing listens until `get_endpoint` makes
  /// the next endpoint, so nobody can connect in between to wait for a later accept.
  void reset_acceptor();

  /// Stops accepting for good and removes the folder. An accept under way fails.
  boost::system::error_code shut_down();

 private:
  boost::system::error_code listen();
  void remove_endpoint();

  std::optional<util::filesystem::noted_directory> folder_;
  protocol::acceptor acceptor_;
  protocol::endpoint endpoint_;
  std::uint64_t endpoints_made_ = 0;
};

}  // namespace torv::worker_protocol
