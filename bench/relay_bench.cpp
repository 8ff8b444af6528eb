// Relay: what the `bridge` action adds to a request of the extension. One long-lived host
// relays GETs to a loopback server; the same GETs go straight to the same server from
// here, and pings go to the same host, in turn, so all three see the same machine load.
#include "bench/api_data.h"
#include "bench/child_process.h"
#include "bench/loopback_server.h"
#include "bench/process_benches.h"
#include "bench/str_cat.h"
#include "native_messaging/frames.h"

namespace kestrovin::bench {
namespace {

constexpr std::string_view kToken = "benchmark-token";

struct Route {
  std::string name;
  std::string path;
  std::string body;
  int requests;
};

Result<double> through_host(ChildProcess& host, const Route& route, std::uint64_t id) {
  std::string request =
      frame_of(cat(R"({"id":)", id, R"(,"action":"bridge","method":"GET","path":")", route.path,
                   R"(","token":")", kToken, R"("})"));
  Clock::time_point start = Clock::now();
  auto answer = ask(host, request);
  double ns = elapsed_ns(start);
  if (!answer) return fail("host: " + answer.error());
  std::string expected = cat(R"({"id":)", id, R"(,"ok":true,"data":)", route.body, "}");
  if (*answer != expected) return fail("host answered " + answer->substr(0, 300));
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

Result<nlohmann::json> measure(ChildProcess& host, std::uint16_t port, const Route& route,
                               bool quick) {
  const int warmup = quick ? 5 : 50;
  const int requests = quick ? 30 : route.requests;
  std::vector<double> ns[3];  // through the host, direct, ping
  std::uint64_t id = 1;
  for (int i = -warmup; i < requests; ++i) {
    for (int k = 0; k < 3; ++k) {
      // Rotate the order so that none of the three always follows the same one.
      int which = (i + warmup + k) % 3;
      Result<double> took = which == 0   ? through_host(host, route, id++)
                            : which == 1 ? direct(port, route)
                                         : ping(host, id++);
      if (!took) return fail(took.error());
      if (i >= 0) ns[which].push_back(*took);
    }
  }
  return nlohmann::json{{"answer_bytes", route.body.size()},
                        {"host_ns", summarize(ns[0])},
                        {"direct_ns", summarize(ns[1])},
                        {"ping_ns", summarize(ns[2])}};
}

}  // namespace

nlohmann::json run_relay_bench(const BenchSetup& setup) {
  const std::vector<Route> routes = {
      {"status", "/status", status_answer_text(), 2000},
      {"items_64k", "/api/items", api_answer_text(64 * 1024), 500},
  };
  std::map<std::string, std::string> bodies;
  for (const Route& route : routes) bodies[route.path] = route.body;
  LoopbackServer server(bodies);
  if (auto started = server.start(); !started) return {{"error", started.error()}};
  auto host = spawn_host(setup.host, setup.env(server.port()));
  if (!host) return {{"error", host.error()}};
  nlohmann::json out = nlohmann::json::object();
  for (const Route& route : routes) {
    auto figures = measure(*host, server.port(), route, setup.quick);
    if (!figures) {
      out = {{"error", figures.error()}};
      break;
    }
    out[route.name] = *figures;
  }
  reap(*host);
  return out;
}

}  // namespace kestrovin::bench
