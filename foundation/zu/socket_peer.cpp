#include "foundation/zu/socket_peer.hpp"

#include <cerrno>
#include <fstream>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace zu::process {
namespace {

/// The id of the process that `pidfd` names: -1 once it has been reaped, or where /proc can't tell,
/// and 0 for one in a namespace out of our sight.
pid_t current_id(const file_descriptor& pidfd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd.get()));
  for (std::string key; info >> key;) {
    pid_t id = -1;
    if (key == "Pid:") return info >> id ? id : -1;
  }
  return -1;
}

}  // namespace

socket_peer::socket_peer(int socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
    connected_id_ = credentials.pid;
  }
  int pidfd = -1;
  size = sizeof pidfd;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) == 0) {
    process_ = file_descriptor(pidfd);
    followed_ = true;
  } else {
    // Any answer but "no such option" is about the process: it has gone already.
    followed_ = errno != ENOPROTOOPT;
  }
}

pid_t socket_peer::id() const {
  if (!followed_) return connected_id_;
  if (!process_) return 0;
  const pid_t id = current_id(process_);
  return id > 0 ? id : 0;
}

// While `child` is unreaped no other process has its id, and the group of that id is the one that
// the child leads (a detached child's, which no process of another session can join). Each reading
// is followed by one that shows that it still held: `id()` again after `getpgid`, so that the group
// was the peer's, and `is_reaped` last, so that the id was the child's throughout.
bool socket_peer::is_or_is_led_by(process& child) const {
  const pid_t peer = id();
  if (peer <= 0) return false;
  const bool found = peer == child.id() || (::getpgid(peer) == child.id() && id() == peer);
  return found && !child.is_reaped();
}

}  // namespace zu::process
