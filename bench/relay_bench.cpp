// Relay: what the `bridge` action adds to a request of the extension. One long-lived host
// relays GETs to a loopback server; so does one long-lived minimal C relay (the same system
// calls, the answer passed on unchecked: the floor under any relay); the same GETs go
// straight to the same server from here, and pings go to the host. Every round takes each
// answer in turn, and within each answer the four in rotating order, so that all of them
// see the same machine load.
#include "bench/api_data.h"
#include "bench/child_process.h"
#include "bench/loopback_server.h"
#include "bench/process_benches.h"
#include "bench/str_cat.h"
#include "json/json_compact.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "native_messaging/frames.h"

namespace kestrovin::bench {
namespace {

constexpr std::string_view kToken = "benchmark-token";

struct Route {
  std::string name;
  std::string path;
  std::string body;
  int per_round;         // requests of each kind per round: more for the quick ones
  std::string expected;  // the data the host must answer with: the body in compact form
};

// The same request to the host or to the minimal relay, which must answer with `data`.
Result<double> relayed(ChildProcess& relay, std::string_view who, const Route& route,
                       std::string_view data, std::uint64_t id) {
  std::string request =
      frame_of(cat(R"({"id":)", id, R"(,"action":"bridge","method":"GET","path":")", route.path,
                   R"(","token":")", kToken, R"("})"));
  Clock::time_point start = Clock::now();
  auto answer = ask(relay, request);
  double ns = elapsed_ns(start);
  if (!answer) return fail(cat(who, ": ", answer.error()));
  std::string expected = cat(R"({"id":)", id, R"(,"ok":true,"data":)", data, "}");
  if (*answer != expected) return fail(cat(who, " answered ", answer->substr(0, 300)));
  return ns;
}

// A ping on the same host: the two pipe hops and the frame handling that every action pays,
// the least a relayed request can cost on top of the HTTP exchange.
Result<double> ping(ChildProcess& host, std::uint64_t id) {
  std::string request = frame_of(cat(R"({"id":)", id, R"(,"action":"ping"})"));
  Clock::time_point start = Clock::now();
  auto answer = ask(host, request);
  double ns = elapsed_ns(start);
  if (!answer) return fail("host: " + answer.error());
  if (answer->rfind(cat(R"({"id":)", id, R"(,"ok":true)"), 0) != 0) {
    return fail("host answered " + *answer);
  }
  return ns;
}

Result<double> direct(std::uint16_t port, const Route& route) {
  Clock::time_point start = Clock::now();
  auto body = direct_get(port, route.path, std::string(kToken));
  double ns = elapsed_ns(start);
  if (!body) return fail("direct: " + body.error());
  if (*body != route.body) return fail("direct: unexpected body");
  return ns;
}

// What is measured of each route, and in which slot of `Samples` it goes.
enum Kind { kHost, kDirect, kPing, kFloor, kKinds };

struct Samples {
  std::vector<double> ns[kKinds];
};

// The two long-lived programs that relay.
struct Relays {
  ChildProcess& host;
  ChildProcess& floor;  // the minimal C relay
};

// One round of `route`: its requests of each kind, in rotating order.
Result<void> round_of(const Relays& relays, std::uint16_t port, const Route& route, int round,
                      std::uint64_t& id, Samples* keep) {
  for (int i = 0; i < route.per_round; ++i) {
    for (int k = 0; k < kKinds; ++k) {
      // Rotate the order so that none of them always follows the same one (warm-up rounds
      // count from below 0).
      const auto which = static_cast<Kind>(((round + i + k) % kKinds + kKinds) % kKinds);
      Result<double> took = 0.0;
      switch (which) {
        case kHost:
          took = relayed(relays.host, "host", route, route.expected, id++);
          break;
        case kDirect:
          took = direct(port, route);
          break;
        case kPing:
          took = ping(relays.host, id++);
          break;
        case kFloor:
          took = relayed(relays.floor, "minimal relay", route, route.body, id++);
          break;
        case kKinds:
          break;
      }
      if (!took) return fail(route.name + ": " + took.error());
      if (keep != nullptr) keep->ns[which].push_back(*took);
    }
  }
  return {};
}

// How the relay makes the answer's compact text: as sent, or rewritten by the scanner.
std::string path_of(std::string body) {
  const Result<CompactJson> compact = compact_json(body, kMaxMessageBytes);
  if (!compact) return "error";
  switch (compact->made()) {
    case CompactJson::Made::kAsSent:
      return "as sent";
    case CompactJson::Made::kRewritten:
      return "rewritten";
    case CompactJson::Made::kThroughValue:
      return "through a value";
  }
  return "?";
}

Route route(std::string name, std::string path, std::string body, int per_round) {
  std::string expected = to_json(*parse_json(body));
  return {std::move(name), std::move(path), std::move(body), per_round, std::move(expected)};
}

}  // namespace

nlohmann::json run_relay_bench(const BenchSetup& setup) {
  constexpr std::size_t kOneMB = 1'000'000;
  const std::vector<Route> routes = {
      route("status", "/status", status_answer_text(), 4),
      route("items_64k", "/api/items", api_answer_text(64 * 1024), 1),
      route("items_64k_declared", "/api/items-declared",
            api_answer_text(64 * 1024, MemberOrder::kDeclared), 1),
      route("items_1mb", "/api/page", api_answer_text(kOneMB), 1),
      route("items_1mb_declared", "/api/page-declared",
            api_answer_text(kOneMB, MemberOrder::kDeclared), 1),
  };
  std::map<std::string, std::string> bodies;
  for (const Route& r : routes) bodies[r.path] = r.body;
  LoopbackServer server(bodies);
  if (auto started = server.start(); !started) return {{"error", started.error()}};
  auto host = spawn_host(setup.host, setup.env(server.port()));
  if (!host) return {{"error", host.error()}};
  auto floor = spawn_host(setup.minimal_relay, setup.env(server.port()));
  if (!floor) {
    reap(*host);
    return {{"error", "minimal relay: " + floor.error()}};
  }
  const Relays relays{*host, *floor};
  const int warmup = setup.quick ? 3 : 30;
  const int rounds = setup.quick ? 20 : 400;
  std::vector<Samples> samples(routes.size());
  std::uint64_t id = 1;
  nlohmann::json out = nlohmann::json::object();
  for (int round = -warmup; round < rounds; ++round) {
    for (std::size_t r = 0; r < routes.size(); ++r) {
      Result<void> done =
          round_of(relays, server.port(), routes[r], round, id, round >= 0 ? &samples[r] : nullptr);
      if (!done) {
        reap(*host);
        reap(*floor);
        return {{"error", done.error()}};
      }
    }
  }
  reap(*host);
  reap(*floor);
  for (std::size_t r = 0; r < routes.size(); ++r) {
    out[routes[r].name] = {{"answer_bytes", routes[r].body.size()},
                           {"path", path_of(routes[r].body)},
                           {"host_ns", summarize(samples[r].ns[kHost])},
                           {"direct_ns", summarize(samples[r].ns[kDirect])},
                           {"ping_ns", summarize(samples[r].ns[kPing])},
                           {"floor_ns", summarize(samples[r].ns[kFloor])}};
  }
  return out;
}

}  // namespace kestrovin::bench
