// The host program over real pipes: what the browser sees for each kind of input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "json/json_reader.h"
#include "testing/host_process.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::frame;
using testing::HostProcess;
using testing::HostRun;
using testing::length_field;
using testing::unframe;

constexpr std::uint32_t kLimit = 1024 * 1024;

class HostLoop : public ::testing::Test {
 protected:
  HostRun run(std::string_view input) { return testing::run_host(input, env()); }
  std::vector<std::string> env() const { return testing::home_env(home_.path()); }

 private:
  testing::TempDir home_;
};

TEST_F(HostLoop, AnswersPingWithTheExactBytes) {
  HostRun run = this->run(frame(R"({"id":5,"action":"ping"})"));
  EXPECT_EQ(
      run.out,
      frame(R"({"id":5,"ok":true,"data":{"bridgePort":37421,"host":"com.kestrovin.bridge"}})"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

TEST_F(HostLoop, EmptyInputEndsQuietly) {
  HostRun run = this->run("");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

TEST_F(HostLoop, AnswersEachFrameInOrder) {
  const std::string ping5 =
      R"({"id":5,"ok":true,"data":{"bridgePort":37421,"host":"com.kestrovin.bridge"}})";
  struct Case {
    std::string name;
    std::string in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"input ends inside a length", std::string("\x05\0", 2), {}},
      {"truncated frame",
       length_field(30) + R"({"id":1,)",
       {R"({"id":0,"ok":false,"error":"failed to fill whole buffer"})"}},
      {"not JSON",
       frame("x"),
       {R"({"id":0,"ok":false,"error":"expected value at line 1 column 1"})"}},
      {"empty frame",
       frame(""),
       {R"({"id":0,"ok":false,"error":"EOF while parsing a value at line 1 column 0"})"}},
      {"not a request",
       frame(R"({"id":5})"),
       {R"({"id":0,"ok":false,"error":"invalid request: missing field `action`"})"}},
      {"unknown action",
       frame(R"({"id":5,"action":"Ping"})"),
       {R"({"id":5,"ok":false,"error":"unknown action: Ping"})"}},
      {"empty action",
       frame(R"({"id":6,"action":""})"),
       {R"({"id":6,"ok":false,"error":"unknown action: "})"}},
      {"extra members", frame(R"({"id":5,"action":"ping","method":"POST","path":"/x"})"), {ping5}},
      {"array form", frame(R"([5,"ping"])"), {ping5}},
      {"back to back",
       frame(R"({"id":1,"action":"nope"})") + frame(R"({"id":5,"action":"ping"})") + frame("x"),
       {R"({"id":1,"ok":false,"error":"unknown action: nope"})", ping5,
        R"({"id":0,"ok":false,"error":"expected value at line 1 column 1"})"}},
      {"refused frame, then a good one",
       length_field(kLimit + 1) + std::string(kLimit + 1, '[') +
           frame(R"({"id":5,"action":"ping"})"),
       {R"({"id":0,"ok":false,"error":"message too large"})", ping5}},
      {"refused frame cut short",
       length_field(kLimit + 1) + std::string(100, '['),
       {R"({"id":0,"ok":false,"error":"message too large"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun run = this->run(c.in);
    EXPECT_EQ(unframe(run.out), c.want);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
  }
}

TEST_F(HostLoop, RoutesTheOtherActionsToTheirHandlers) {
  for (std::string action : {"bridge", "wakeDesktop", "registerExtension"}) {
    SCOPED_TRACE(action);
    HostRun run = this->run(frame(R"({"id":8,"action":")" + action + R"("})"));
    std::vector<std::string> texts = unframe(run.out);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with(R"({"id":8,"ok":)")) << texts[0];
    EXPECT_EQ(texts[0].find("unknown action"), std::string::npos) << texts[0];
    EXPECT_EQ(run.exit_status, 0);
  }
}

TEST_F(HostLoop, AnswersBridgeTokenWithATokenObject) {
  HostRun run = this->run(frame(R"({"id":6,"action":"bridgeToken"})"));
  std::vector<std::string> texts = unframe(run.out);
  ASSERT_EQ(texts.size(), 1u);
  Result<JsonValue> response = parse_json(texts[0]);
  ASSERT_TRUE(response.has_value()) << response.error();
  const JsonValue* data = response->find("data");
  ASSERT_NE(data, nullptr) << texts[0];
  ASSERT_TRUE(data->is_object()) << texts[0];
  ASSERT_EQ(data->as_object().size(), 1u) << texts[0];
  EXPECT_EQ(data->as_object()[0].key, "token");
  EXPECT_TRUE(data->as_object()[0].value.is_string());
  EXPECT_TRUE(texts[0].starts_with(R"({"id":6,"ok":true,"data":{"token":)")) << texts[0];
}

TEST_F(HostLoop, ReplacesAnAnswerOverTheBrowsersLimitAndGoesOn) {
  // The largest request the host accepts, echoing an action just over 1 MiB of text.
  std::string action(kLimit - std::string(R"({"id":9,"action":""})").size(), 'a');
  std::string refused_text = R"({"id":9,"ok":false,"error":"unknown action: )" + action + R"("})";
  HostProcess host(env(), testing::default_host_binary());
  host.send(R"({"id":9,"action":")" + action + R"("})");
  EXPECT_EQ(host.receive(), R"({"id":9,"ok":false,"error":"response too large: )" +
                                std::to_string(refused_text.size()) + R"( bytes"})");
  host.send(R"({"id":10,"action":"ping"})");
  EXPECT_EQ(host.receive(),
            R"({"id":10,"ok":true,"data":{"bridgePort":37421,"host":"com.kestrovin.bridge"}})");
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(host.unread_output(), "");
}

TEST_F(HostLoop, ClosedOutputEndsTheHostAtTheNextAnswerToARequest) {
  HostProcess host(env(), testing::default_host_binary());
  host.close_stdout();
  // An answer with id 0 that cannot be written is lost, but the host goes on.
  host.send("x");
  host.send(R"({"id":5,"action":"ping"})");
  EXPECT_EQ(host.wait(), 1);
  EXPECT_EQ(host.err(), "kestrovin-native-host: Broken pipe (os error 32)\n");
}

// An input that fails to be read would fail the same way at every later read: the host
// answers the failure once and ends, as for an answer it cannot write.
TEST_F(HostLoop, UnreadableInputEndsTheHostAfterOneAnswer) {
  testing::TempDir directory;
  struct Case {
    std::string name;
    ChildStream in;
    std::string error;
  };
  const Case cases[] = {
      {"a directory", ChildStream::file(directory.path(), O_RDONLY | O_DIRECTORY),
       "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostProcess host(env(), testing::default_host_binary(), c.in);
    EXPECT_EQ(host.wait(), 1);
    EXPECT_EQ(unframe(host.unread_output()),
              std::vector<std::string>{R"({"id":0,"ok":false,"error":")" + c.error + R"("})"});
    EXPECT_EQ(host.err(), "kestrovin-native-host: " + c.error + "\n");
  }
}

// A host started without standard input reads the null device in its place: no input.
TEST_F(HostLoop, AClosedInputIsAnEmptyOne) {
  HostProcess host(env(), testing::default_host_binary(), ChildStream::closed());
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(host.unread_output(), "");
  EXPECT_EQ(host.err(), "");
}

// A pipe someone made non-blocking: the host waits for the next frame as on any pipe.
TEST_F(HostLoop, WaitsOnANonBlockingInput) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  set_non_blocking(fds[0]);
  HostProcess host(env(), testing::default_host_binary(), ChildStream::descriptor(fds[0]));
  close(fds[0]);
  for (int id : {1, 2}) {
    // The second frame finds the host waiting on an empty input.
    const std::string request = R"({"id":)" + std::to_string(id) + R"(,"action":"nope"})";
    ASSERT_TRUE(write_all(fds[1], frame(request)).has_value());
    EXPECT_EQ(host.receive(),
              R"({"id":)" + std::to_string(id) + R"(,"ok":false,"error":"unknown action: nope"})");
  }
  close(fds[1]);
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(host.unread_output(), "");
  EXPECT_EQ(host.err(), "");
}

}  // namespace
}  // namespace kestrovin
