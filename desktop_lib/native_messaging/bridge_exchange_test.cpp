#include "native_messaging/bridge_exchange.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "json/json_writer.h"
#include "testing/fake_bridge.h"
#include "testing/refusing_port.h"

namespace kestrovin {
namespace {

using std::chrono::milliseconds;
using testing::FakeBridge;
using testing::FakeResponse;
using testing::RefusingPort;

constexpr std::size_t kTenMiB = 10485760;
// Short enough to keep the tests quick, long enough for a loaded machine.
constexpr ExchangeLimits kTestLimits{milliseconds(2000), milliseconds(3000)};
constexpr ExchangeLimits kShortRead{milliseconds(2000), milliseconds(200)};

// The outcome as one comparable text: "value: {compact JSON}" or "error: {text}".
std::string outcome(const Result<JsonValue>& r) {
  return r ? "value: " + to_json(*r) : "error: " + r.error();
}
std::string outcome(const RequestResult<CompactJson>& r) {
  if (!r) return "error: " + r.error().text;
  return r->kept() ? "value: " + std::string(r->text()) : std::to_string(r->size()) + " bytes";
}

// `text` with each "{url}" replaced by the bridge URL up to the path, and each "{port}"
// by the port.
std::string with_base(std::string text, std::uint16_t port) {
  const std::pair<std::string, std::string> fills[] = {
      {"{url}", "http://127.0.0.1:" + std::to_string(port)}, {"{port}", std::to_string(port)}};
  for (const auto& [from, to] : fills) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

Result<JsonValue> get(const FakeBridge& bridge, std::string_view path,
                      ExchangeLimits limits = kTestLimits) {
  return bridge_request_timed(bridge.port(), "GET", path, std::nullopt, std::nullopt, limits);
}

std::string head_for(std::string_view request_line, std::uint16_t port) {
  return std::string(request_line) + "\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUser-Agent: kestrovin-native-host/0.1\r\nAccept: */*\r\n"
         "Content-Type: application/json\r\n";
}

TEST(BridgeExchange, WritesTheRequestExactly) {
  struct Case {
    std::string_view method;
    std::string_view path;
    std::optional<JsonValue> body;
    std::optional<std::string> token;
    std::string_view request_line;
    std::string_view after_common_headers;
  };
  JsonObjectBuilder builder;
  builder.set("b", JsonValue(std::uint64_t{1}));
  const JsonValue b = std::move(builder).build();
  const Case cases[] = {
      {"get", "/status", b, std::nullopt, "GET /status HTTP/1.1", "\r\n"},
      {"post", "/status", std::nullopt, std::nullopt, "POST /status HTTP/1.1",
       "Content-Length: 4\r\n\r\nnull"},
      {"POST", "/extension/focus", b, "tok", "POST /extension/focus HTTP/1.1",
       "Authorization: Bearer tok\r\nContent-Length: 7\r\n\r\n{\"b\":1}"},
      {"GET", "/status", std::nullopt, "", "GET /status HTTP/1.1",
       "Authorization: Bearer \r\n\r\n"},
      // A long s upper-cases to S: a POST, but not spelt "post", so it carries no body.
      {"po\u017Ft", "/status", b, std::nullopt, "POST /status HTTP/1.1", "\r\n"},
  };
  FakeBridge bridge;
  bridge.set_fallback(FakeResponse::json("{}"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const std::size_t before = bridge.requests().size();
    EXPECT_EQ(outcome(bridge_request_timed(bridge.port(), c.method, c.path, c.body, c.token,
                                           kTestLimits)),
              "value: {}");
    const auto requests = bridge.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().raw,
              head_for(c.request_line, bridge.port()) + std::string(c.after_common_headers));
  }
}

TEST(BridgeExchange, SendsTheParsedUrlsPathAndQuery) {
  FakeBridge bridge;
  bridge.set_fallback(FakeResponse::json("1"));
  EXPECT_EQ(outcome(get(bridge, "/a/../b c?x y#frag")), "value: 1");
  ASSERT_EQ(bridge.requests().size(), 1u);
  EXPECT_EQ(bridge.requests()[0].request_line, "GET /b%20c?x%20y HTTP/1.1");
}

TEST(BridgeExchange, RefusesBeforeConnecting) {
  struct Case {
    std::string_view method;
    std::string_view path;
    std::optional<std::string> token;
    std::string want;
  };
  const Case cases[] = {
      {"DELETE", "/status", std::nullopt, "error: unsupported method: DELETE"},
      {"delete", "/status", std::nullopt, "error: unsupported method: DELETE"},
      {"", "/status", std::nullopt, "error: unsupported method: "},
      {"\u00DFet", "/status", std::nullopt, "error: unsupported method: SSET"},
      {"GET", "status", std::nullopt,
       "error: bridge request failed: Bad URL: path does not begin with \"/\""},
      {"GET", "/status", "line\r\nX-Evil: 1",
       "error: bridge request failed: Bad Header: invalid value for header Authorization"},
      {"POST", "/status", "t\u00F6ken",
       "error: bridge request failed: Bad Header: invalid value for header Authorization"},
  };
  FakeBridge bridge;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(outcome(bridge_request_timed(bridge.port(), c.method, c.path, std::nullopt, c.token,
                                           kTestLimits)),
              c.want);
  }
  EXPECT_EQ(bridge.connection_count(), 0u);
}

TEST(BridgeExchange, TurnsEachAnswerIntoItsOutcome) {
  struct Case {
    const char* name;
    FakeResponse response;
    std::string want;  // "{url}" stands for http://127.0.0.1:{port}
  };
  const Case cases[] = {
      {"200 JSON", FakeResponse::json(R"({"ok":true})"), R"(value: {"ok":true})"},
      {"204 empty", FakeResponse::with_status(204), "value: null"},
      {"200 white space", FakeResponse::with_status(200, " \r\n\t \u3000"), "value: null"},
      {"200 not JSON", FakeResponse::with_status(200, "hello"),
       "error: expected value at line 1 column 1"},
      {"invalid UTF-8 becomes U+FFFD", FakeResponse::json("[\"a\xFFz\"]"), "value: [\"a\uFFFDz\"]"},
      {"chunked", FakeResponse::chunked(200, {"[1,", "2", ",3]"}), "value: [1,2,3]"},
      {"body until close", FakeResponse::until_close(200, "{\"a\":null}"), "value: {\"a\":null}"},
      {"slow pieces", FakeResponse::json("[true,false]").slowly(5, milliseconds(20)),
       "value: [true,false]"},
      {"304", FakeResponse::with_status(304), "error: bridge HTTP 304: "},
      {"100, then the answer", FakeResponse::interim(100).then(FakeResponse::json("[1]")),
       "value: [1]"},
      {"102 and 103 with a header, then the answer, byte by byte",
       FakeResponse::interim(102)
           .then(FakeResponse::interim(103, {"Link: </a.css>; rel=preload"}))
           .then(FakeResponse::json("[2]"))
           .slowly(1, milliseconds(0)),
       "value: [2]"},
      {"100, then a refusal", FakeResponse::interim(100).then(FakeResponse::with_status(401)),
       "error: bridge request failed: {url}/status: status code 401"},
      {"100 and no answer", FakeResponse::interim(100),
       "error: bridge request failed: {url}/status: Network Error: connection closed before "
       "the response head was complete"},
      {"101 is final", FakeResponse::interim(101, {"Upgrade: x"}), "error: bridge HTTP 101: "},
      {"300 keeps its body", FakeResponse::with_status(300, " a\xFF "),
       "error: bridge HTTP 300:  a\uFFFD "},
      {"401 body unread", FakeResponse::with_status(401, "do not show"),
       "error: bridge request failed: {url}/status: status code 401"},
      {"500", FakeResponse::with_status(500, "oops"),
       "error: bridge request failed: {url}/status: status code 500"},
      {"body cut short", FakeResponse::raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
       "error: connection closed before the end of the response body"},
      {"bad chunk",
       FakeResponse::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
       "error: malformed response body (bad chunk)"},
      {"nothing answered", FakeResponse::raw(""),
       "error: bridge request failed: {url}/status: Network Error: connection closed before "
       "the response head was complete"},
      {"head cut short", FakeResponse::raw("HTTP/1.1 200 OK\r\nContent-"),
       "error: bridge request failed: {url}/status: Network Error: connection closed before "
       "the response head was complete"},
      {"bad status line", FakeResponse::raw("HTTP/1.1 2x0 OK\r\n\r\n"),
       "error: bridge request failed: {url}/status: Bad Status: invalid status line (bad "
       "status)"},
      {"status line too short", FakeResponse::raw("OK\r\n\r\n").then_hang(),
       "error: bridge request failed: {url}/status: Bad Status: invalid status line (too "
       "short)"},
      {"bad header line", FakeResponse::raw("HTTP/1.1 200 OK\r\nno colon\r\n\r\n"),
       "error: bridge request failed: {url}/status: Bad Header: invalid response header (bad "
       "field)"},
  };
  FakeBridge bridge;
  HostRequest relayed;
  relayed.action = "bridge";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.push(c.response);
    EXPECT_EQ(outcome(get(bridge, "/status")), with_base(c.want, bridge.port()));
    // The relay makes the compact text without the value, to the same outcome.
    bridge.push(c.response);
    EXPECT_EQ(outcome(relay_bridge_request(bridge.port(), relayed)),
              with_base(c.want, bridge.port()));
  }
}

TEST(BridgeExchange, ReadsBodiesUpToTenMiB) {
  // A JSON string of exactly `size` bytes.
  auto json_of_size = [](std::size_t size) { return '"' + std::string(size - 2, 'a') + '"'; };
  const std::string too_big = "error: response body too big (more than 10485760 bytes)";
  struct Case {
    const char* name;
    FakeResponse response;
    bool accepted;
  };
  const Case cases[] = {
      {"length, exactly 10 MiB", FakeResponse::json(json_of_size(kTenMiB)), true},
      {"length, one byte more", FakeResponse::json(json_of_size(kTenMiB + 1)), false},
      {"until close, exactly 10 MiB", FakeResponse::until_close(200, json_of_size(kTenMiB)), true},
      {"until close, one byte more", FakeResponse::until_close(200, json_of_size(kTenMiB + 1)),
       false},
      {"chunked, one byte more",
       FakeResponse::chunked(200, {json_of_size(kTenMiB / 2), json_of_size(kTenMiB / 2 + 1)}),
       false},
  };
  FakeBridge bridge;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.push(c.response);
    const Result<JsonValue> r = get(bridge, "/big");
    // Never the whole value: a failure would print ten megabytes.
    const std::string got = !r               ? "error: " + r.error()
                            : r->is_string() ? std::to_string(r->as_string().size()) + " bytes"
                                             : "some other value";
    EXPECT_EQ(got, c.accepted ? std::to_string(kTenMiB - 2) + " bytes" : too_big);
  }
}

TEST(BridgeExchange, FollowsUpToFourRedirects) {
  FakeBridge bridge;
  for (int i = 1; i <= 4; ++i) bridge.push(FakeResponse::redirect(302, "/r" + std::to_string(i)));
  bridge.push(FakeResponse::json("\"there\""));
  EXPECT_EQ(outcome(get(bridge, "/start")), "value: \"there\"");
  std::vector<std::string> lines;
  for (const auto& r : bridge.requests()) lines.push_back(r.request_line);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"GET /start HTTP/1.1", "GET /r1 HTTP/1.1", "GET /r2 HTTP/1.1",
                                      "GET /r3 HTTP/1.1", "GET /r4 HTTP/1.1"}));
}

TEST(BridgeExchange, FailsAtTheFifthRedirect) {
  FakeBridge bridge;
  for (int i = 1; i <= 5; ++i) bridge.push(FakeResponse::redirect(301, "/r" + std::to_string(i)));
  EXPECT_EQ(outcome(get(bridge, "/start")),
            with_base("error: bridge request failed: {url}/r4: Too Many Redirects: reached max "
                      "redirects (5)",
                      bridge.port()));
  EXPECT_EQ(bridge.requests().size(), 5u);
}

TEST(BridgeExchange, RedirectedPostBecomesAGetWithoutBodyOrToken) {
  FakeBridge bridge;
  bridge.push(FakeResponse::redirect(302, "/status"));
  bridge.push(FakeResponse::json("[]"));
  EXPECT_EQ(outcome(bridge_request_timed(bridge.port(), "POST", "/extension/focus", JsonValue(true),
                                         "tok", kTestLimits)),
            "value: []");
  const auto requests = bridge.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].raw, head_for("GET /status HTTP/1.1", bridge.port()) + "\r\n");
}

TEST(BridgeExchange, RedirectOutcomes) {
  struct Case {
    const char* name;
    std::string_view method;
    std::vector<FakeResponse> script;
    std::string want;
    bool want_is_prefix = false;  // the URL parser's own words for a bad location follow
  };
  const Case cases[] = {
      {"status error names the first URL",
       "GET",
       {FakeResponse::redirect(307, "/next"), FakeResponse::with_status(404, "x")},
       "error: bridge request failed: {url}/next: status code 404 (redirected from "
       "{url}/start)"},
      {"307 is not followed for a POST",
       "POST",
       {FakeResponse::with_status(307, "moved", {"Location: /next"})},
       "error: bridge HTTP 307: moved"},
      {"no Location",
       "GET",
       {FakeResponse::with_status(302, "here")},
       "error: bridge HTTP 302: here"},
      {"unresolvable Location",
       "GET",
       {FakeResponse::redirect(303, "http://[::1")},
       "error: bridge request failed: {url}/start: Bad URL: invalid redirect location: ",
       true},
      {"a fifth redirect fails even when it could not be followed",
       "GET",
       {FakeResponse::redirect(302, "/1"), FakeResponse::redirect(302, "/2"),
        FakeResponse::redirect(302, "/3"), FakeResponse::redirect(302, "/4"),
        FakeResponse::with_status(304)},
       "error: bridge request failed: {url}/4: Too Many Redirects: reached max redirects (5)"},
      {"absolute Location by name",
       "GET",
       {FakeResponse::redirect(308, "http://localhost:{port}/named"), FakeResponse::json("2")},
       "value: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBridge bridge;
    for (FakeResponse r : c.script) {
      for (std::string& piece : r.pieces) piece = with_base(piece, bridge.port());
      bridge.push(std::move(r));
    }
    const std::string got = outcome(bridge_request_timed(bridge.port(), c.method, "/start",
                                                         std::nullopt, std::nullopt, kTestLimits));
    const std::string want = with_base(c.want, bridge.port());
    EXPECT_EQ(c.want_is_prefix ? got.substr(0, want.size()) : got, want);
  }
}

TEST(BridgeExchange, NothingListening) {
  RefusingPort refusing;
  EXPECT_EQ(outcome(bridge_request_timed(refusing.port(), "GET", "/status", std::nullopt,
                                         std::nullopt, kTestLimits)),
            with_base("error: bridge request failed: {url}/status: Connection Failed: Connect "
                      "error: Connection refused (os error 111)",
                      refusing.port()));
}

TEST(BridgeExchange, ReadTimeLimit) {
  FakeBridge bridge;
  bridge.push(FakeResponse::never_answering());
  EXPECT_EQ(outcome(get(bridge, "/status", kShortRead)),
            with_base("error: bridge request failed: {url}/status: Network Error: timed out "
                      "reading response",
                      bridge.port()));
  bridge.push(FakeResponse::raw("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n[1,").then_hang());
  EXPECT_EQ(outcome(get(bridge, "/status", kShortRead)), "error: timed out reading response body");
}

// Each byte comes well within the read limit; the exchange as a whole runs out, redirects
// included.
TEST(BridgeExchange, EndsWithinTheExchangeLimit) {
  constexpr ExchangeLimits kShortExchange{milliseconds(2000), milliseconds(3000),
                                          milliseconds(1000)};
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n";
  const std::string timed_out = "Network Error: timed out reading response";
  struct Case {
    const char* name;
    std::vector<FakeResponse> script;
    std::string want_prefix;
    std::string want_suffix;
  };
  const Case cases[] = {
      {"head",
       {FakeResponse::raw("").then_drip(head, milliseconds(100))},
       "error: bridge request failed: {url}/start: ",
       timed_out},
      {"body",
       {FakeResponse::raw(head).then_drip(std::string(40, ' '), milliseconds(100))},
       "error: timed out reading response body",
       ""},
      {"redirects, each well within the limit",
       {FakeResponse::redirect(302, "/r1").slowly(20, milliseconds(400)),
        FakeResponse::redirect(302, "/r2").slowly(20, milliseconds(400)),
        FakeResponse::redirect(302, "/r3").slowly(20, milliseconds(400)),
        FakeResponse::json("[]").slowly(20, milliseconds(400))},
       "error: bridge request failed: {url}/r",
       timed_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBridge bridge;
    for (const FakeResponse& r : c.script) bridge.push(r);
    const std::string got = outcome(bridge_request_timed(
        bridge.port(), "GET", "/start", std::nullopt, std::nullopt, kShortExchange));
    const std::string prefix = with_base(c.want_prefix, bridge.port());
    EXPECT_TRUE(got.starts_with(prefix) && got.ends_with(c.want_suffix)) << got;
  }
}

TEST(BridgeExchange, Reachable) {
  struct Case {
    const char* name;
    FakeResponse response;
    bool want;
  };
  const Case cases[] = {
      {"200 empty", FakeResponse::with_status(200), true},
      {"200 JSON", FakeResponse::json(R"({"running":true})"), true},
      {"200 not JSON", FakeResponse::with_status(200, "hello"), false},
      {"404", FakeResponse::with_status(404), false},
      {"500", FakeResponse::with_status(500), false},
  };
  FakeBridge bridge;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.push(c.response);
    EXPECT_EQ(bridge_reachable(bridge.port()), c.want);
  }
  for (const auto& r : bridge.requests()) {
    EXPECT_EQ(r.raw, head_for("GET /status HTTP/1.1", bridge.port()) + "\r\n");
  }
  RefusingPort refusing;
  EXPECT_FALSE(bridge_reachable(refusing.port()));
}

// What the log is told of a failed relay: its kind, detail, system error or status, never
// the method, a URL (the path and query among them), where a redirect led or a body.
TEST(BridgeExchange, TellsTheLogTheKindOfAFailureButNoAddressOrBody) {
  const std::string secret = "s3cret";
  struct Case {
    const char* name;
    std::vector<FakeResponse> script;
    std::string want;
    std::string method = "GET";
    std::string path = "/x?s3cret";
    std::optional<std::string> token = std::nullopt;
  };
  RefusingPort refusing;
  const std::string refused = "http://127.0.0.1:" + refusing.port_text() + "/" + secret;
  const Case cases[] = {
      {"method", {}, "unsupported method: [not logged]", secret},
      {"path", {}, "bridge request failed: Bad URL: path does not begin with \"/\"", "GET", secret},
      {"token",
       {},
       "bridge request failed: Bad Header: invalid value for header Authorization",
       "GET",
       "/",
       secret + "\r\n"},
      {"body", {FakeResponse::with_status(302, secret)}, "bridge HTTP 302: [not logged]"},
      {"status after a redirect",
       {FakeResponse::redirect(302, "/" + secret), FakeResponse::with_status(401, secret)},
       "bridge request failed: status code 401"},
      {"location",
       {FakeResponse::redirect(302, secret + "://x")},
       "bridge request failed: Bad URL: invalid redirect location"},
      {"redirects", std::vector<FakeResponse>(5, FakeResponse::redirect(302, "/" + secret)),
       "bridge request failed: Too Many Redirects: reached max redirects (5)"},
      {"refused",
       {FakeResponse::redirect(302, refused)},
       "bridge request failed: Connection Failed: Connect error: Connection refused (os error "
       "111)"},
      {"no head",
       {FakeResponse::raw("")},
       "bridge request failed: Network Error: connection closed before the response head was "
       "complete"},
      {"bad status line",
       {FakeResponse::raw("HTTP/1.1 2x0 OK\r\n\r\n")},
       "bridge request failed: Bad Status: invalid status line (bad status)"},
      {"not JSON", {FakeResponse::json(secret)}, "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBridge bridge;
    for (const FakeResponse& r : c.script) bridge.push(r);
    HostRequest request;
    request.method = c.method;
    request.path = c.path;
    request.token = c.token;
    const RequestResult<CompactJson> relayed = relay_bridge_request(bridge.port(), request);
    ASSERT_FALSE(relayed);
    EXPECT_EQ(relayed.error().for_log(), c.want);
  }
}

TEST(BridgeExchange, RelayDefaultsToGetStatusWithoutToken) {
  FakeBridge bridge;
  bridge.push(FakeResponse::json(R"({"ok":true})"));
  HostRequest request;
  request.action = "bridge";
  EXPECT_EQ(outcome(relay_bridge_request(bridge.port(), request)), R"(value: {"ok":true})");
  ASSERT_EQ(bridge.requests().size(), 1u);
  EXPECT_EQ(bridge.requests()[0].raw, head_for("GET /status HTTP/1.1", bridge.port()) + "\r\n");
}

}  // namespace
}  // namespace kestrovin
