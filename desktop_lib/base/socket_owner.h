#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

#include "base/result.h"

namespace kestrovin {

// Who holds the other end of a TCP connection on this machine. Any local user may listen on a
// loopback port above 1024, so a connection to 127.0.0.1 proves nothing about the program
// behind it; the kernel, though, records the user that owns every socket. Both ends of a
// loopback connection ask the same question: the host before it sends the bridge anything,
// and a bridge of the user's before it serves a caller.

// Why the owner of the other end could not be found.
struct SocketOwnerError {
  enum class Kind {
    kNotConnected,  // `fd` is not a connected TCP socket (the errno of getpeername)
    kNotFound,      // the kernel lists no socket at the other end: it is gone, or elsewhere
    kOsError,       // neither the socket-diagnostics interface nor /proc/net could be read
  };
  Kind kind;
  int os_error = 0;  // the errno behind kNotConnected and kOsError
  // E.g. "no socket of this machine holds the other end", or "{} (os error {})".
  std::string message() const;
};

// The user that owns the socket at the other end of the connected TCP socket `fd`, as the
// kernel records it for that very connection (a socket still being accepted counts as its
// listener's). Touches nothing on the connection itself.
[[nodiscard]] std::expected<uid_t, SocketOwnerError> peer_socket_owner(int fd);

// The same answer read from /proc/net/tcp and tcp6 alone, which `peer_socket_owner` falls
// back on where the socket-diagnostics interface is not there or cannot tell.
[[nodiscard]] std::expected<uid_t, SocketOwnerError> peer_socket_owner_from_proc_net(int fd);

// True when a socket owned by `owner` may hold this process's secrets: it is this process's
// own user, or root (who can read every file of the user anyway).
bool is_own_or_root(uid_t owner);

// "127.0.0.1:37421" or "[::1]:37421": the address and port of the other end of `fd`, or ""
// when it has none.
std::string peer_address_text(int fd);

// The same for this end of `fd`: where the connection arrived, or "" when it is not a TCP/IP
// socket.
std::string local_address_text(int fd);

// Success when the other end of the connected TCP socket `fd` is on the loopback and is held
// by this user or root, or when it is not on the loopback at all (no other local user can
// stand there, and the kernel knows no owner of a socket elsewhere). Failure, in the words of
// the end that asks: "{address} belongs to another user (uid {})", or "could not tell who
// holds {address}: {why}".
[[nodiscard]] Result<void> check_peer_is_own(int fd);

}  // namespace kestrovin
