// Trust: what it costs to ask the kernel who holds the other end of a loopback connection,
// which the host does before it sends the bridge a byte. Each sample is one call on a fresh
// connection to a listener of this process, beside what making that connection costs. And
// the door of the desktop application's bridge (libkestrovin-desktop): its checks of the
// accepted connection, and of one request with its token, beside what a small HTTP exchange
// on that connection costs.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/env.h"
#include "base/loopback_socket.h"
#include "base/socket_owner.h"
#include "base/unique_fd.h"
#include "bench/child_process.h"
#include "bench/process_benches.h"
#include "bridge/bridge_config.h"
#include "desktop_app/door.h"

namespace kestrovin::bench {
namespace {

struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

Result<Listener> listen_on_loopback() {
  Result<UniqueFd> fd = kestrovin::listen_on_loopback(0);
  if (!fd) return fail(fd.error());
  const std::uint16_t port = bound_port(fd->get());
  return Listener{std::move(*fd), port};
}

// A connection that leaves nothing behind when it is closed (no TIME_WAIT): the slow way
// reads a table as long as the machine has sockets, and must not be measured on thousands
// of this benchmark's own remains.
Result<UniqueFd> connect_to(std::uint16_t port) {
  Result<UniqueFd> fd = connect_to_loopback(port);
  const linger reset{1, 0};
  if (fd && ::setsockopt(fd->get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) {
    return fail("SO_LINGER refused");
  }
  return fd;
}

enum Kind {
  kConnection,
  kAccepted,
  kQueued,
  kProcNet,
  kExchange,
  kDoorConnection,
  kDoorRequest,
  kKinds
};
constexpr const char* kNames[kKinds] = {"connection_ns",  "check_accepted_ns", "check_queued_ns",
                                        "proc_net_ns",    "exchange_ns",       "door_connection_ns",
                                        "door_request_ns"};

// The request the host relays, as the door sees it, and the token file it reads.
struct DoorRequest {
  const Env& env;
  std::string host;
  std::string authorization;
};

bool send_all(int fd, std::string_view bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A small HTTP exchange on a connection made already: the request sent, read by the server,
// its answer sent and read. What one request costs the bridge and its caller, door aside.
bool exchange(int client, int server, const DoorRequest& request) {
  const std::string head = "GET /status HTTP/1.1\r\nHost: " + request.host +
                           "\r\nAuthorization: " + request.authorization +
                           "\r\nContent-Type: application/json\r\n\r\n";
  static constexpr std::string_view kAnswer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  char buffer[1024];
  return send_all(client, head) && ::recv(server, buffer, sizeof buffer, 0) > 0 &&
         send_all(server, kAnswer) && ::recv(client, buffer, sizeof buffer, 0) > 0;
}

// The door's checks on the accepted end: the connection's, then all of one request's.
bool door(int server, const DoorRequest& request, std::vector<double> (&ns)[kKinds]) {
  Clock::time_point start = Clock::now();
  const bool connection = check_connection(server).has_value();
  ns[kDoorConnection].push_back(elapsed_ns(start));
  start = Clock::now();
  const bool admitted =
      check_request(
          server,
          {.host = request.host, .origin = std::nullopt, .authorization = request.authorization},
          TokenRule::kNeeded, request.env)
          .has_value();
  ns[kDoorRequest].push_back(elapsed_ns(start));
  return connection && admitted;
}

// One sample of each kind, on connections of their own.
Result<void> one_round(const Listener& listener, const DoorRequest& request,
                       std::vector<double> (&ns)[kKinds]) {
  Clock::time_point start = Clock::now();
  Result<UniqueFd> client = connect_to(listener.port);
  if (!client) return fail(client.error());
  UniqueFd server(::accept(listener.fd.get(), nullptr, nullptr));
  ns[kConnection].push_back(elapsed_ns(start));
  if (!door(server.get(), request, ns)) return fail("the door refused this process's request");
  start = Clock::now();
  if (!exchange(client->get(), server.get(), request)) return fail("the exchange failed");
  ns[kExchange].push_back(elapsed_ns(start));

  start = Clock::now();
  const bool own = check_peer_is_own(client->get()).has_value();
  ns[kAccepted].push_back(elapsed_ns(start));
  bool listed = true;
  if (ns[kAccepted].size() % 10 == 0) {  // a tenth as often: it is slow, and only a fallback
    start = Clock::now();
    listed = peer_socket_owner_from_proc_net(client->get()).has_value();
    ns[kProcNet].push_back(elapsed_ns(start));
  }

  Result<UniqueFd> queued = connect_to(listener.port);
  if (!queued) return fail(queued.error());
  start = Clock::now();
  const bool queued_own = check_peer_is_own(queued->get()).has_value();
  ns[kQueued].push_back(elapsed_ns(start));
  UniqueFd taken(::accept(listener.fd.get(), nullptr, nullptr));
  if (!own || !listed || !queued_own) return fail("the check refused this process's own listener");
  return {};
}

}  // namespace

nlohmann::json run_trust_bench(const BenchSetup& setup) {
  Result<Listener> listener = listen_on_loopback();
  if (!listener) return {{"error", listener.error()}};
  const MapEnv env{{"HOME", setup.home}, {"XDG_CONFIG_HOME", setup.home + "/config"}};
  const DoorRequest request{.env = env,
                            .host = "127.0.0.1:" + std::to_string(listener->port),
                            .authorization = "Bearer " + load_or_create_token(env)};
  const int warmup = setup.quick ? 20 : 200;
  const int rounds = setup.quick ? 200 : 3000;
  std::vector<double> ns[kKinds];
  for (int round = -warmup; round < rounds; ++round) {
    std::vector<double> scratch[kKinds];
    if (Result<void> done = one_round(*listener, request, round < 0 ? scratch : ns); !done) {
      return {{"error", done.error()}};
    }
  }
  nlohmann::json out = {{"as_root", ::geteuid() == 0}};
  for (int k = 0; k < kKinds; ++k) out[kNames[k]] = summarize(std::move(ns[k]));
  return out;
}

}  // namespace kestrovin::bench
