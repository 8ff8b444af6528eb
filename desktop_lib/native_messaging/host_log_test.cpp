#include "native_messaging/host_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "native_messaging/host_context.h"
#include "testing/fake_bridge.h"
#include "testing/refusing_port.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using namespace std::chrono_literals;
using testing::FakeBridge;
using testing::FakeResponse;
using testing::read_file;
using testing::RefusingPort;
using testing::TempDir;
using testing::write_file;

// Takes every byte, as a browser reading the host's answers would.
class Discard : public ByteSink {
 public:
  Result<void> write(std::string_view) override { return {}; }
};

// What the log would write of each frame's error.
class ErrorTexts : public LoopObserver {
 public:
  void answered(const AnsweredFrame& frame) override {
    texts.push_back(frame.response.ok() ? "ok" : log_error_text(frame.response.result.error()));
  }
  std::vector<std::string> texts;
};

// Requests made to fail in each way that puts what the extension or the bridge sent into
// the error, through the real loop, request decoder, bridge exchange and HTTP client: the
// log records the error's own words without it.
TEST(HostLog, WritesErrorTextsWithoutTheDataTheyCarry) {
  struct Case {
    std::string request;                // the text of one frame
    std::vector<FakeResponse> answers;  // the bridge's, in turn
    std::string want;
    bool want_is_prefix = false;  // the resolver's own words follow
  };
  const std::string relay = R"({"id":7,"action":"bridge","path":"/x?token=s3cret"})";
  RefusingPort refusing;
  const std::string refused = "http://127.0.0.1:" + refusing.port_text() + "/s3cret";
  const Case cases[] = {
      {R"({"id":1,"action":"s3cret"})", {}, "unknown action: [not logged]"},
      {R"({"id":1,"action":"bridge","method":"s3cret"})", {}, "unsupported method: [not logged]"},
      {R"({"id":1,"action":"bridge","token":"s3cret\n"})",
       {},
       "bridge request failed: Bad Header: invalid value for header Authorization"},
      {relay,
       {FakeResponse::redirect(302, refused)},
       "bridge request failed: Connection Failed: Connect error: Connection refused (os error "
       "111)"},
      {relay,
       {FakeResponse::redirect(302, "/s3cret"), FakeResponse::with_status(401, "s3cret")},
       "bridge request failed: status code 401"},
      {relay,
       {FakeResponse::redirect(302, "http://s3cret.invalid/")},
       "bridge request failed: Connection Failed: Dns error: ",
       true},
      {relay,
       {FakeResponse::redirect(302, "s3cret://x")},
       "bridge request failed: Bad URL: invalid redirect location"},
      {relay,
       {FakeResponse::with_status(302, R"({"token":"s3cret"})")},
       "bridge HTTP 302: [not logged]"},
      {R"({"id":"s3\"cr\\et","action":"ping"})",
       {},
       "invalid request: invalid type: string [not logged], expected u64"},
      {R"({"id":-7,"action":"ping"})",
       {},
       "invalid request: invalid value: integer [not logged], expected u64"},
      {R"({"id":1,"action":true})",
       {},
       "invalid request: invalid type: boolean [not logged], expected a string"},
      {R"({"id":1})", {}, "invalid request: missing field `action`"},
      {"s3cret", {}, "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    FakeBridge bridge;
    for (const FakeResponse& answer : c.answers) bridge.push(answer);
    const std::string input = frame_of(c.request);
    StringSource source(input);
    FrameReader reader(source);
    Discard out;
    ErrorTexts log;
    const MapEnv env = bridge.env();
    ASSERT_TRUE(run_host_loop(host_context(env), reader, out, &log));
    ASSERT_EQ(log.texts.size(), 1u);
    const std::string& got = log.texts[0];
    EXPECT_EQ(c.want_is_prefix ? got.substr(0, c.want.size()) : got, c.want);
    EXPECT_EQ(got.find("s3"), std::string::npos) << got;
  }
}

// Whatever an error holds, its line stays one line and short.
TEST(HostLog, KeepsAnErrorOnOneShortLine) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::string long_error = "failed to launch desktop: " + std::string(1000, 'a');
  const Case cases[] = {
      {"failed to launch desktop: a\nb\\c\xC3\xA9",
       R"(failed to launch desktop: a\x0Ab\\c\xC3\xA9)"},
      {long_error, long_error.substr(0, 198) + "..." + std::string(198, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    EXPECT_EQ(log_error_text(RequestError(c.in)), c.want);
  }
}

TEST(HostLog, WritesOneLinePerAnsweredFrame) {
  struct Case {
    HostResponse response;
    std::optional<std::string_view> action;
    std::string origin;
    std::string want;
    std::string_view refusal = {};
  };
  const std::string origin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
  const std::string start = "2026-12-16T05:30:44.123+01:00 pid 42 ";
  const Case cases[] = {
      {{.id = 5, .result = JsonValue("the token")},
       "bridgeToken",
       origin,
       start + origin + " id 5 bridgeToken: ok (12.3 ms)\n"},
      {{.id = 6,
        .result = std::unexpected(
            RequestError("unknown action: s3cret", "unknown action: [not logged]"))},
       "",
       origin,
       start + origin + " id 6 (unknown action): unknown action: [not logged] (12.3 ms)\n"},
      {{.id = 0, .result = fail("message too large")},
       std::nullopt,
       "",
       start + "(no origin) id 0 (no request): message too large (12.3 ms)\n"},
      {{.id = 7,
        .result = std::unexpected(
            RequestError("bridge HTTP 302: body", "bridge HTTP 302: [not logged]"))},
       "bridge",
       "chrome-extension://x/\n--y",
       start + "chrome-extension://x/\\x0A--y id 7 bridge: bridge HTTP 302: [not logged] "
               "(12.3 ms)\n"},
      {{.id = 8, .result = JsonValue("a long answer")},
       "bridge",
       origin,
       start + origin + " id 8 bridge: response too large: 2000037 bytes (12.3 ms)\n",
       "response too large: 2000037 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const AnsweredFrame frame{
        .response = c.response, .action = c.action, .took = 12345us, .refusal = c.refusal};
    EXPECT_EQ(request_log_line("2026-12-16T05:30:44.123+01:00", 42, c.origin, frame), c.want);
  }
}

TEST(HostLog, TellsTheLocalTimeToTheMillisecondWithItsOffset) {
  const std::chrono::system_clock::time_point when{1'781'587'844'123ms};
  const std::string time = log_time(when);
  EXPECT_TRUE(
      std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.123[+-]\d\d:\d\d)")))
      << time;
}

ConfigPaths switched_on(const Env& env) {
  ConfigPaths paths(env);
  write_file(paths.host_log_switch(), "");
  return paths;
}

// Two hosts that log at once, played by two logs in one process, in a configuration
// directory whose log is switched on.
struct TwoHosts {
  explicit TwoHosts(std::size_t max_bytes)
      : first(HostLog::open_if_on(paths, "first", max_bytes)),
        second(HostLog::open_if_on(paths, "second", max_bytes)) {}

  TempDir tmp;
  MapEnv env{{"XDG_CONFIG_HOME", tmp.path()}};
  ConfigPaths paths = switched_on(env);
  std::optional<HostLog> first;
  std::optional<HostLog> second;

  // One "ping" answered with `id` by `log`.
  static void ping(HostLog& log, std::uint64_t id) {
    const HostResponse response{.id = id, .result = JsonValue("data")};
    log.answered({.response = response, .action = "ping", .took = 0us});
  }
  // "{origin} id {id}" of each line of `file`, in order.
  static std::string lines_of(const std::string& file) {
    const std::string text = read_file(file);
    const std::regex line(R"([^ ]+ pid \d+ (\w+) id (\d+) ping: ok \(0\.0 ms\)\n)");
    std::string found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
         it != std::sregex_iterator(); ++it) {
      found += (*it)[1].str() + " " + (*it)[2].str() + ";";
    }
    return found;
  }
};

TEST(HostLog, RotatesAtItsBoundAndEveryHostFollowsTheNewLog) {
  TwoHosts hosts(180);  // room for two lines, not three
  ASSERT_TRUE(hosts.first && hosts.second);
  TwoHosts::ping(*hosts.first, 1);
  TwoHosts::ping(*hosts.second, 2);
  TwoHosts::ping(*hosts.first, 3);   // rotates
  TwoHosts::ping(*hosts.second, 4);  // still holds the renamed log: goes on in the new one
  EXPECT_EQ(TwoHosts::lines_of(hosts.paths.host_log_old()), "first 1;second 2;");
  EXPECT_EQ(TwoHosts::lines_of(hosts.paths.host_log()), "first 3;second 4;");

  TwoHosts::ping(*hosts.second, 5);  // rotates: the oldest lines go
  TwoHosts::ping(*hosts.first, 6);
  EXPECT_EQ(TwoHosts::lines_of(hosts.paths.host_log_old()), "first 3;second 4;");
  EXPECT_EQ(TwoHosts::lines_of(hosts.paths.host_log()), "second 5;first 6;");
  for (const std::string& file : {hosts.paths.host_log(), hosts.paths.host_log_old()}) {
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
  }

  // Switched off: hosts already running stop logging too.
  std::filesystem::remove(hosts.paths.host_log_switch());
  TwoHosts::ping(*hosts.first, 7);
  EXPECT_EQ(TwoHosts::lines_of(hosts.paths.host_log()), "second 5;first 6;");
  EXPECT_FALSE(HostLog::open_if_on(hosts.paths, "third"));
}

TEST(HostLog, IsNotOpenedThroughASymbolicLink) {
  TempDir tmp;
  const MapEnv env{{"XDG_CONFIG_HOME", tmp.path()}};
  const ConfigPaths paths = switched_on(env);
  write_file(tmp / "elsewhere", "");
  std::filesystem::create_symlink(tmp / "elsewhere", paths.host_log());
  EXPECT_FALSE(HostLog::open_if_on(paths, "origin"));
}

}  // namespace
}  // namespace kestrovin
