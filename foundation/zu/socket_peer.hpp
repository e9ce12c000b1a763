#pragma once

#include <sys/types.h>

#include "foundation/zu/file_descriptor.hpp"
#include "foundation/zu/process.hpp"

namespace zu::process {

/// The process at the other end of a connected local socket, as the kernel recorded it when that
/// process connected, and not whoever holds the socket now.
///
/// Where the kernel hands out a descriptor of that process (Linux 6.5 on), it names the very
/// process, whatever becomes of its id. Elsewhere only its id is known, which names another process
/// once this one has ended and the system has given the id out again.
///
/// Any thread may call it.
class socket_peer {
 public:
  /// Asks the kernel about the peer of `socket`. An id of 0 where it says nothing.
  explicit socket_peer(int socket);

  /// The id that it had when it connected.
  pid_t connected_id() const { return connected_id_; }
  /// Whether `id` follows the process itself, rather than repeating `connected_id`.
  bool is_followed() const { return followed_; }
  /// Its id now, or 0 once it has been reaped.
  pid_t id() const;

  /// Whether it is `child` or of the process group that `child` leads, until `child` is reaped.
  bool is_or_is_led_by(process& child) const;

 private:
  pid_t connected_id_ = 0;
  bool followed_ = false;
  file_descriptor process_;  // none when the kernel had none to give, or it had ended
};

}  // namespace zu::process
