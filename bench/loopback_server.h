#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include "base/result.h"

namespace kestrovin::bench {

// A stand-in for the Desktop bridge: an HTTP/1.1 server on 127.0.0.1 that answers each
// request on its own connection with the canned JSON body of its path (404 for any other
// path), then closes the connection, as the bridge does for the host's one-shot exchanges.
// One connection at a time, on a thread of its own; the benchmark's direct client and the
// host take turns, so both pay for exactly the same server.
class LoopbackServer {
 public:
  // `bodies`: path (as in the request line) to the answer body.
  explicit LoopbackServer(std::map<std::string, std::string> bodies);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds an ephemeral port and starts serving.
  [[nodiscard]] Result<void> start();
  std::uint16_t port() const { return port_; }
  // Requests answered so far.
  std::uint64_t served() const { return served_.load(); }

 private:
  void serve();
  void answer(int connection);

  std::map<std::string, std::string> responses_;  // path to the whole HTTP response
  std::string not_found_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> served_{0};
  std::thread thread_;
};

// One exchange with the server from this process, shaped like the host's: a fresh
// connection, GET `path` with the same headers the host sends, the whole answer read
// (headers and Content-Length body), the connection closed. Gives the body.
[[nodiscard]] Result<std::string> direct_get(std::uint16_t port, const std::string& path,
                                             const std::string& token);

}  // namespace kestrovin::bench
