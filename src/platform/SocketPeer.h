#pragma once
// Who is at the other end of a loopback TCP connection: the uid that owns the peer's socket.
#include <optional>
#include <sys/types.h>

namespace drelk {

// The owner of the socket at the far end of the connected TCP socket `fd`, when that peer
// lives on this machine: found with a sock_diag query for the reversed 4-tuple, or through
// /proc/net/tcp when netlink is unavailable. None when neither can tell.
std::optional<uid_t> LoopbackPeerUid(int fd);

}  // namespace drelk
