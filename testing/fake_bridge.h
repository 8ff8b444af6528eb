#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/env.h"

namespace kestrovin::testing {

// One request as the fake bridge read it off the wire.
struct RecordedRequest {
  std::string raw;           // every byte: request line, headers, empty line, body
  std::string request_line;  // e.g. "GET /status HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;  // the Content-Length bytes after the head

  // The value of the first header named `name` (ASCII case ignored), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

// One scripted answer: `pieces` written in turn, `pause` before each piece but the first;
// then the connection is closed, or held open until the client hangs up.
struct FakeResponse {
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause{0};
  bool hold_open = false;

  // "HTTP/1.1 {status} {reason}", the `headers` lines (e.g. "Location: /x"), a
  // Content-Length, and `body`.
  static FakeResponse with_status(int status, std::string body = "",
                                  std::vector<std::string> headers = {});
  // 200 with a JSON content type and `body`.
  static FakeResponse json(std::string body);
  // `status` with chunked coding: one piece per chunk, then the last chunk.
  static FakeResponse chunked(int status, const std::vector<std::string>& chunks);
  // `status` with a body that ends where the connection ends (no length, no chunks).
  static FakeResponse until_close(int status, std::string body);
  // `status` with Location `location` and an empty body.
  static FakeResponse redirect(int status, std::string location);
  // `bytes` exactly as given (a malformed head, a body cut short...).
  static FakeResponse raw(std::string bytes);
  // Accepts and reads the request, then never answers.
  static FakeResponse never_answering();
  // An interim response head: "HTTP/1.1 {status} {reason}", the `headers` lines, and no
  // body; one that comes before the final answer (see `then`).
  static FakeResponse interim(int status, std::vector<std::string> headers = {});

  // These bytes, then those of `next` (its pauses and holding open not included).
  FakeResponse then(FakeResponse next) &&;
  // These bytes, then `bytes` one byte at a time, `gap` before every piece but the first:
  // a bridge that keeps the connection busy and takes its time to finish its answer.
  FakeResponse then_drip(std::string_view bytes, std::chrono::milliseconds gap) &&;

  // The same bytes, then silence on an open connection (a body that stalls, say).
  FakeResponse then_hang() &&;
  // The same bytes in pieces of at most `size` bytes with `gap` before each later one.
  FakeResponse slowly(std::size_t size, std::chrono::milliseconds gap) &&;
};

// A Desktop bridge stand-in: an HTTP server on 127.0.0.1 at an ephemeral port, serving one
// connection at a time on its own thread. Each connection gets the next scripted answer
// (the fallback, 404 by default, when the script is used up) after its whole request has
// been read (head, then Content-Length bytes) and recorded.
class FakeBridge {
 public:
  FakeBridge();
  ~FakeBridge();
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;

  std::uint16_t port() const { return port_; }
  // The end-to-end test mode environment that points the host at this bridge.
  MapEnv env() const;
  // The same as "NAME=value" entries, for a host process.
  std::vector<std::string> env_entries() const;

  // Appends `response` to the script.
  void push(FakeResponse response);
  // The answer once the script is used up.
  void set_fallback(FakeResponse response);

  // Every request read so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Connections accepted so far (also those that sent no whole request).
  std::size_t connection_count() const;

 private:
  void serve();
  void serve_connection(int fd);
  FakeResponse next_response();

  int listen_fd_ = -1;
  int wake_read_ = -1;  // becomes readable when the fake is stopping
  int wake_write_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::deque<FakeResponse> script_;
  FakeResponse fallback_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::thread thread_;
};

}  // namespace kestrovin::testing
