#include "base/socket_owner.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "base/loopback_socket.h"
#include "base/unique_fd.h"
#include "testing/other_user_socket.h"

namespace kestrovin {
namespace {

using testing::OtherUserSocket;

UniqueFd own_listener() { return std::move(listen_on_loopback(0).value()); }

UniqueFd connected_to(std::uint16_t port) { return std::move(connect_to_loopback(port).value()); }

using Lookup = std::function<std::expected<uid_t, SocketOwnerError>(int)>;
const std::pair<const char*, Lookup> kLookups[] = {
    {"socket diagnostics", peer_socket_owner},
    {"/proc/net", peer_socket_owner_from_proc_net},
};

// Either end of a connection between two sockets of this user, before the listener has
// taken it and after.
TEST(SocketOwner, BothEndsOfOwnConnectionAreOwn) {
  const UniqueFd listener = own_listener();
  const UniqueFd client = connected_to(bound_port(listener.get()));
  for (const auto& [name, lookup] : kLookups) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lookup(client.get()), ::geteuid()) << "not accepted yet";
  }
  const UniqueFd server(::accept(listener.get(), nullptr, nullptr));
  for (const auto& [name, lookup] : kLookups) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lookup(client.get()), ::geteuid());
    EXPECT_EQ(lookup(server.get()), ::geteuid());
  }
  EXPECT_TRUE(check_peer_is_own(client.get()).has_value());
  EXPECT_TRUE(check_peer_is_own(server.get()).has_value());
}

TEST(SocketOwner, NamesTheOtherUserBehindAListener) {
  std::optional<OtherUserSocket> other = OtherUserSocket::listen();
  if (!other) GTEST_SKIP() << "needs root to act as another user";
  const UniqueFd client = connected_to(other->port());
  for (const auto& [name, lookup] : kLookups) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lookup(client.get()), OtherUserSocket::kUid);
  }
  EXPECT_EQ(check_peer_is_own(client.get()).error(),
            "127.0.0.1:" + std::to_string(other->port()) + " belongs to another user (uid 65534)");
}

// The other direction: a listener of this user asks who connected to it.
TEST(SocketOwner, NamesTheOtherUserBehindACaller) {
  const UniqueFd listener = own_listener();
  std::optional<OtherUserSocket> other = OtherUserSocket::connect_to(bound_port(listener.get()));
  if (!other) GTEST_SKIP() << "needs root to act as another user";
  const UniqueFd server(::accept(listener.get(), nullptr, nullptr));
  for (const auto& [name, lookup] : kLookups) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lookup(server.get()), OtherUserSocket::kUid);
  }
  EXPECT_EQ(check_peer_is_own(server.get()).error(),
            "127.0.0.1:" + std::to_string(other->port()) + " belongs to another user (uid 65534)");
}

TEST(SocketOwner, FailsForASocketThatIsNotConnected) {
  const UniqueFd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto owner = peer_socket_owner(unconnected.get());
  ASSERT_FALSE(owner.has_value());
  EXPECT_EQ(owner.error().message(),
            "not a connected TCP socket: Transport endpoint is not connected (os error 107)");
  EXPECT_EQ(check_peer_is_own(unconnected.get()).error(),
            "could not tell who holds the other end: not a connected TCP socket: Transport "
            "endpoint is not connected (os error 107)");
}

}  // namespace
}  // namespace kestrovin
