#include "base/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace kestrovin {
namespace {

// One end of a TCP connection as the kernel's socket tables spell it: the address in
// network order (4 bytes, or 16 for IPv6), the port in host order.
struct Endpoint {
  int family = AF_UNSPEC;
  std::array<unsigned char, 16> address{};
  std::uint16_t port = 0;
};

std::optional<Endpoint> endpoint_of(const sockaddr_storage& s) {
  Endpoint e;
  e.family = s.ss_family;
  if (s.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(s);
    std::memcpy(e.address.data(), &v4.sin_addr, 4);
    e.port = ntohs(v4.sin_port);
    return e;
  }
  if (s.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(s);
    std::memcpy(e.address.data(), &v6.sin6_addr, 16);
    e.port = ntohs(v6.sin6_port);
    return e;
  }
  return std::nullopt;
}

bool is_v4_mapped(const Endpoint& e) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return e.family == AF_INET6 && std::memcmp(e.address.data(), kPrefix, 12) == 0;
}

// 127.0.0.0/8, ::1, and 127.0.0.0/8 mapped into IPv6.
bool is_loopback(const Endpoint& e) {
  if (e.family == AF_INET) return e.address[0] == 127;
  if (is_v4_mapped(e)) return e.address[12] == 127;
  static constexpr unsigned char kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(e.address.data(), kOne, 16) == 0;
}

std::string address_text(const Endpoint& e) {
  char text[INET6_ADDRSTRLEN] = {};
  if (e.family == AF_INET || is_v4_mapped(e)) {
    ::inet_ntop(AF_INET, e.address.data() + (e.family == AF_INET ? 0 : 12), text, sizeof text);
    return std::string(text) + ":" + std::to_string(e.port);
  }
  ::inet_ntop(AF_INET6, e.address.data(), text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(e.port);
}

struct Connection {
  Endpoint local;
  Endpoint peer;
};

std::expected<Connection, SocketOwnerError> connection_of(int fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_size = sizeof local;
  socklen_t peer_size = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    return std::unexpected(SocketOwnerError{SocketOwnerError::Kind::kNotConnected, errno});
  }
  const std::optional<Endpoint> l = endpoint_of(local);
  const std::optional<Endpoint> p = endpoint_of(peer);
  if (!l || !p)
    return std::unexpected(SocketOwnerError{SocketOwnerError::Kind::kNotConnected, ENOTSOCK});
  return Connection{*l, *p};
}

// What the kernel's tables say of one socket. A connection not accepted yet is listed under
// its listener's owner, who will accept it. Two kinds are listed without an owner, as root's:
// a connection still being made, and the remains of one its program has closed.
struct Listed {
  uid_t uid = 0;
  int state = 0;  // TCP_ESTABLISHED, TCP_SYN_RECV, TCP_TIME_WAIT...

  bool owner_listed() const {
    if (state == TCP_SYN_RECV) return false;
    return uid != 0 || (state != TCP_TIME_WAIT && state != TCP_FIN_WAIT2);
  }
};

struct SockDiagQuery {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// The question for the one socket whose own end is `peer` and whose other end is `local`.
SockDiagQuery query_for(const Connection& c) {
  SockDiagQuery message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<std::uint8_t>(c.peer.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  inet_diag_sockid& id = message.request.id;
  id.idiag_sport = htons(c.peer.port);
  id.idiag_dport = htons(c.local.port);
  const std::size_t size = c.peer.family == AF_INET ? 4 : 16;
  std::memcpy(id.idiag_src, c.peer.address.data(), size);
  std::memcpy(id.idiag_dst, c.local.address.data(), size);
  id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return message;
}

// This thread's socket-diagnostics socket, opened at its first question and kept: opening
// and closing one costs twice what a question does. -1 (errno set) when it cannot be opened.
int diag_socket() {
  thread_local UniqueFd netlink;
  if (!netlink)
    netlink = UniqueFd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  return netlink.get();
}

// What an answer of the socket-diagnostics interface says.
std::expected<Listed, int> listed_in(const nlmsghdr* reply) {
  if (reply->nlmsg_type == NLMSG_ERROR) {
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
    return std::unexpected(error->error < 0 ? -error->error : EPROTO);
  }
  if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return std::unexpected(EPROTO);
  }
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
  return Listed{found->idiag_uid, found->idiag_state};
}

// What the socket-diagnostics interface says of the exact socket at the other end of the
// connection. Failure: the errno (ENOENT when no such socket exists, EAGAIN when the answer
// is not there).
std::expected<Listed, int> ask_sock_diag(const Connection& c) {
  const int netlink = diag_socket();
  if (netlink < 0) return std::unexpected(errno);
  thread_local std::uint32_t sequence = 0;
  SockDiagQuery message = query_for(c);
  message.header.nlmsg_seq = ++sequence;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return std::unexpected(errno);
  }
  // The kernel has answered by the time sendto returns. An answer to an earlier question
  // (one given up on) is passed over; none at all (a forked child sharing the socket took
  // it) is EAGAIN, never a wait.
  alignas(nlmsghdr) char answer[1024];
  for (;;) {
    const ssize_t got = ::recv(netlink, answer, sizeof answer, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
    if (!NLMSG_OK(reply, static_cast<std::size_t>(got))) return std::unexpected(EPROTO);
    if (reply->nlmsg_seq == message.header.nlmsg_seq) return listed_in(reply);
  }
}

// `e` as /proc/net/tcp spells an end: each 32-bit word of the address as the machine holds
// it, in hex, then the port in hex ("0100007F:922D").
std::string proc_net_text(const Endpoint& e) {
  const std::size_t words = e.family == AF_INET ? 1 : 4;
  std::string text;
  char piece[9];
  for (std::size_t i = 0; i < words; ++i) {
    std::uint32_t word;
    std::memcpy(&word, e.address.data() + 4 * i, 4);
    std::snprintf(piece, sizeof piece, "%08X", word);
    text += piece;
  }
  std::snprintf(piece, sizeof piece, ":%04X", e.port);
  return text + piece;
}

// The fields of a line of /proc/net/tcp, which pads them with spaces.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (const std::string_view piece : split(line, ' ')) {
    if (!piece.empty()) fields.push_back(piece);
  }
  return fields;
}

// One row of /proc/net/tcp or tcp6:
// "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...".
struct ProcRow {
  std::string_view local;
  std::string_view remote;
  Listed listed;
};

std::optional<ProcRow> proc_row(std::string_view line) {
  const std::vector<std::string_view> f = fields_of(line);
  if (f.size() < 8) return std::nullopt;
  ProcRow row{f[1], f[2], {}};
  unsigned long uid = 0;
  unsigned state = 0;
  if (std::sscanf(std::string(f[7]).c_str(), "%lu", &uid) != 1 ||
      std::sscanf(std::string(f[3]).c_str(), "%X", &state) != 1) {
    return std::nullopt;
  }
  row.listed.uid = static_cast<uid_t>(uid);
  row.listed.state = static_cast<int>(state);
  return row;
}

// The same question asked of /proc/net/tcp and tcp6, which list a connection still being
// made under its listener's owner.
std::expected<uid_t, SocketOwnerError> ask_proc_net(const Connection& c) {
  // As long as the machine has sockets; read only when the quick way gives no answer.
  const char* table = c.peer.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
  const Result<std::string> rows = read_file_bytes(table, std::size_t{256} << 20);
  if (!rows) return std::unexpected(SocketOwnerError{SocketOwnerError::Kind::kOsError, EIO});
  const std::string own_end = proc_net_text(c.peer);
  const std::string other_end = proc_net_text(c.local);
  for (const std::string_view line : split(*rows, '\n')) {
    const std::optional<ProcRow> row = proc_row(line);
    if (!row || row->local != own_end || row->remote != other_end) continue;
    if (row->listed.state == TCP_SYN_RECV || row->listed.owner_listed()) return row->listed.uid;
    break;  // the remains of a closed connection: nobody holds it
  }
  return std::unexpected(SocketOwnerError{SocketOwnerError::Kind::kNotFound});
}

}  // namespace

std::string SocketOwnerError::message() const {
  switch (kind) {
    case Kind::kNotConnected:
      return "not a connected TCP socket: " + os_error_text(os_error);
    case Kind::kNotFound:
      return "no socket of this machine holds the other end";
    case Kind::kOsError:
      return "the kernel's socket tables could not be read: " + os_error_text(os_error);
  }
  return {};
}

std::expected<uid_t, SocketOwnerError> peer_socket_owner(int fd) {
  const std::expected<Connection, SocketOwnerError> c = connection_of(fd);
  if (!c) return std::unexpected(c.error());
  const std::expected<Listed, int> listed = ask_sock_diag(*c);
  if (listed && listed->owner_listed()) return listed->uid;
  if (!listed && listed.error() == ENOENT) {
    return std::unexpected(SocketOwnerError{SocketOwnerError::Kind::kNotFound});
  }
  // A connection still being made, or an interface that is not there: the slower tables.
  return ask_proc_net(*c);
}

std::expected<uid_t, SocketOwnerError> peer_socket_owner_from_proc_net(int fd) {
  const std::expected<Connection, SocketOwnerError> c = connection_of(fd);
  if (!c) return std::unexpected(c.error());
  return ask_proc_net(*c);
}

bool is_own_or_root(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

std::string peer_address_text(int fd) {
  const std::expected<Connection, SocketOwnerError> c = connection_of(fd);
  return c ? address_text(c->peer) : std::string();
}

std::string local_address_text(int fd) {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return {};
  const std::optional<Endpoint> e = endpoint_of(local);
  return e ? address_text(*e) : std::string();
}

Result<void> check_peer_is_own(int fd) {
  const std::expected<Connection, SocketOwnerError> c = connection_of(fd);
  if (c && !is_loopback(c->peer)) return {};
  const std::string where = c ? address_text(c->peer) : std::string("the other end");
  const std::expected<uid_t, SocketOwnerError> owner = peer_socket_owner(fd);
  if (!owner) return fail("could not tell who holds " + where + ": " + owner.error().message());
  if (!is_own_or_root(*owner)) {
    return fail(where + " belongs to another user (uid " + std::to_string(*owner) + ")");
  }
  return {};
}

}  // namespace kestrovin
