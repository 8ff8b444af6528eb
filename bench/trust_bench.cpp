// Trust: what it costs to ask the kernel who holds the other end of a loopback connection,
// which the host does before it sends the bridge a byte. Each sample is one call on a fresh
// connection to a listener of this process, beside what making that connection costs.
#include <sys/socket.h>
#include <unistd.h>

#include "base/loopback_socket.h"
#include "base/socket_owner.h"
#include "base/unique_fd.h"
#include "bench/child_process.h"
#include "bench/process_benches.h"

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

enum Kind { kConnection, kAccepted, kQueued, kProcNet, kKinds };
constexpr const char* kNames[kKinds] = {"connection_ns", "check_accepted_ns", "check_queued_ns",
                                        "proc_net_ns"};

// One sample of each kind, on connections of their own.
Result<void> one_round(const Listener& listener, std::vector<double> (&ns)[kKinds]) {
  Clock::time_point start = Clock::now();
  Result<UniqueFd> client = connect_to(listener.port);
  if (!client) return fail(client.error());
  UniqueFd server(::accept(listener.fd.get(), nullptr, nullptr));
  ns[kConnection].push_back(elapsed_ns(start));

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
  const int warmup = setup.quick ? 20 : 200;
  const int rounds = setup.quick ? 200 : 3000;
  std::vector<double> ns[kKinds];
  for (int round = -warmup; round < rounds; ++round) {
    std::vector<double> scratch[kKinds];
    if (Result<void> done = one_round(*listener, round < 0 ? scratch : ns); !done) {
      return {{"error", done.error()}};
    }
  }
  nlohmann::json out = {{"as_root", ::geteuid() == 0}};
  for (int k = 0; k < kKinds; ++k) out[kNames[k]] = summarize(std::move(ns[k]));
  return out;
}

}  // namespace kestrovin::bench
