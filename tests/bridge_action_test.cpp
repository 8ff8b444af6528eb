// The `bridge` action through the real host, against the fake Desktop bridge.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/fake_bridge.h"
#include "testing/host_process.h"
#include "testing/other_user_socket.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::FakeBridge;
using testing::FakeResponse;
using testing::frame;
using testing::HostProcess;
using testing::HostRun;
using testing::unframe;

class BridgeAction : public ::testing::Test {
 protected:
  // The host's environment: its own home, and end-to-end test mode aimed at the fake.
  std::vector<std::string> env() const {
    std::vector<std::string> entries = testing::home_env(home_.path());
    for (std::string& e : bridge_.env_entries()) entries.push_back(std::move(e));
    return entries;
  }

  testing::TempDir home_;
  FakeBridge bridge_;
};

TEST_F(BridgeAction, RelaysTheRequestAndTheAnswer) {
  bridge_.push(FakeResponse::json(R"({"z":1,"a":[true,null]})"));
  bridge_.push(FakeResponse::with_status(401, "secret"));
  const HostRun run = testing::run_host(
      frame(R"({"id":7,"action":"bridge","method":"post","path":"/x","token":"t",)"
            R"("body":{"k":2,"b":"v","k":3}})") +
          frame(R"({"id":8,"action":"bridge"})"),
      env());
  const std::string url = "http://127.0.0.1:" + std::to_string(bridge_.port());
  EXPECT_EQ(unframe(run.out),
            (std::vector<std::string>{R"({"id":7,"ok":true,"data":{"a":[true,null],"z":1}})",
                                      R"({"id":8,"ok":false,"error":"bridge request failed: )" +
                                          url + R"(/status: status code 401"})"}));
  EXPECT_EQ(run.exit_status, 0);
  const auto requests = bridge_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw,
            "POST /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge_.port()) +
                "\r\nUser-Agent: kestrovin-native-host/0.1\r\nAccept: */*\r\n"
                "Content-Type: application/json\r\nAuthorization: Bearer t\r\n"
                "Content-Length: 15\r\n\r\n{\"b\":\"v\",\"k\":3}");
  EXPECT_EQ(requests[1].request_line, "GET /status HTTP/1.1");
  EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
}

TEST_F(BridgeAction, AnswerTooLargeForTheBrowserKeepsTheConnection) {
  // Two million bytes of JSON: within the bridge's limit, beyond what a browser accepts.
  const std::string big = "[\"" + std::string(2000000 - 4, 'x') + "\"]";
  bridge_.push(FakeResponse::json(big));
  HostProcess host(env(), testing::default_host_binary());
  host.send(R"({"id":1,"action":"bridge","path":"/big"})");
  const std::size_t refused = std::string(R"({"id":1,"ok":true,"data":)" + big + "}").size();
  EXPECT_EQ(host.receive(), R"({"id":1,"ok":false,"error":"response too large: )" +
                                std::to_string(refused) + R"( bytes"})");
  host.send(R"({"id":2,"action":"ping"})");
  EXPECT_EQ(host.receive(), R"({"id":2,"ok":true,"data":{"bridgePort":)" +
                                std::to_string(bridge_.port()) +
                                R"(,"host":"com.kestrovin.bridge"}})");
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0);
}

// Interim answers announce the final one and are skipped; 101 is final and not JSON.
TEST_F(BridgeAction, SkipsInterimAnswers) {
  struct Case {
    const char* name;
    FakeResponse response;
    std::string want;
  };
  const Case cases[] = {
      {"100 Continue", FakeResponse::interim(100).then(FakeResponse::json(R"({"a":1})")),
       R"({"id":1,"ok":true,"data":{"a":1}})"},
      {"103 Early Hints",
       FakeResponse::interim(103, {"Link: </a.css>; rel=preload"}).then(FakeResponse::json("2")),
       R"({"id":1,"ok":true,"data":2})"},
      {"101 Switching Protocols", FakeResponse::interim(101, {"Upgrade: x"}),
       R"({"id":1,"ok":false,"error":"bridge HTTP 101: "})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge_.push(c.response);
    const HostRun run = testing::run_host(frame(R"({"id":1,"action":"bridge"})"), env());
    EXPECT_EQ(unframe(run.out), std::vector<std::string>{c.want});
    EXPECT_EQ(run.exit_status, 0);
  }
}

// A byte every 2 s keeps each read within its 10 s but would take minutes to finish the
// answer: the exchange ends at its limit (30 s), well before the test stops waiting for an
// answer, and the host takes the next request.
TEST_F(BridgeAction, ASlowDripCannotHoldTheHost) {
  bridge_.push(FakeResponse::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")
                   .then_drip(std::string(100, ' '), std::chrono::seconds(2)));
  HostProcess host(env(), testing::default_host_binary());
  host.send(R"({"id":1,"action":"bridge"})");
  EXPECT_EQ(host.receive(), R"({"id":1,"ok":false,"error":"timed out reading response body"})");
  host.send(R"({"id":2,"action":"bridgeToken"})");
  EXPECT_TRUE(host.receive().starts_with(R"({"id":2,"ok":true,)"));
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0);
}

// Another local account listening on the bridge's port while the desktop is not running
// gets nothing: not the token, the path or the body. The extension is told whose port it is.
TEST(BridgeOfAnotherUser, IsSentNothing) {
  std::optional<testing::OtherUserSocket> other = testing::OtherUserSocket::listen();
  if (!other) GTEST_SKIP() << "needs root to act as another user";
  const testing::TempDir home;
  std::vector<std::string> env = testing::home_env(home.path());
  env.push_back("KESTROVIN_E2E=1");
  env.push_back("KESTROVIN_E2E_BRIDGE_PORT=" + std::to_string(other->port()));
  const HostRun run = testing::run_host(
      frame(R"({"id":3,"action":"bridge","method":"POST","path":"/notes","token":"t","body":{}})"),
      env);
  const std::string where = "127.0.0.1:" + std::to_string(other->port());
  EXPECT_EQ(unframe(run.out), std::vector<std::string>{
                                  R"({"id":3,"ok":false,"error":"bridge request failed: http://)" +
                                  where + "/notes: Connection Failed: " + where +
                                  R"x( belongs to another user (uid 65534)"})x"});
  EXPECT_EQ(other->closed_connections(1), std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace kestrovin
