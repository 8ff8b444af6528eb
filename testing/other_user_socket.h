#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrovin::testing {

// A socket on the loopback held by another local account (uid and gid 65534, no groups), in
// a child process of its own, as a second user of the machine would hold one: a listener
// that accepts every connection and reports how many bytes each brought, or a client that
// connects to a port and holds the connection open. Killed when the object dies.
class OtherUserSocket {
 public:
  static constexpr uid_t kUid = 65534;

  // A listener on 127.0.0.1 at an ephemeral port. nullopt when this process is not root,
  // which alone may act as another user: the caller then skips.
  static std::optional<OtherUserSocket> listen();
  // A client connected to 127.0.0.1:`port`, once the connection is made. nullopt as above.
  static std::optional<OtherUserSocket> connect_to(std::uint16_t port);

  OtherUserSocket(OtherUserSocket&& other) noexcept;
  OtherUserSocket& operator=(OtherUserSocket&&) = delete;
  OtherUserSocket(const OtherUserSocket&) = delete;
  ~OtherUserSocket();

  // The listener's port, or the client's own.
  std::uint16_t port() const { return port_; }

  // Listener: the bytes each of the next `count` connections brought before the other end
  // closed it, in the order they closed; fewer when they do not come within 20 s.
  std::vector<std::size_t> closed_connections(std::size_t count);

 private:
  OtherUserSocket(pid_t pid, int report) : pid_(pid), report_(report) {}

  pid_t pid_ = -1;
  int report_ = -1;  // what the child tells: its port, then one count per connection
  std::uint16_t port_ = 0;
};

}  // namespace kestrovin::testing
