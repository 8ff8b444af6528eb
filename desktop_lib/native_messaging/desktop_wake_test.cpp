#include "native_messaging/desktop_wake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json_writer.h"
#include "testing/fake_bridge.h"
#include "testing/refusing_port.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using std::chrono::milliseconds;
using testing::FakeBridge;
using testing::FakeResponse;
using testing::TempDir;

constexpr std::string_view kLaunched =
    R"({"desktopInstalled":true,"desktopRunning":false,"launched":true,"starting":true})";
constexpr std::string_view kRunning =
    R"({"desktopInstalled":true,"desktopRunning":true,"launched":false})";

// A desktop that records its arguments and standard streams to "$0.record".
constexpr std::string_view kRecordingDesktop =
    "#!/bin/sh\n"
    "streams=$(for fd in 0 1 2; do echo \"fd $fd: $(readlink /proc/$$/fd/$fd)\"; done)\n"
    "{ for a in \"$@\"; do echo \"arg: $a\"; done; echo \"$streams\"; } > \"$0.part\"\n"
    "mv \"$0.part\" \"$0.record\"\n";

// "data: {json}" or "error: {text}", so that one comparison shows the whole outcome.
std::string outcome(const Result<JsonValue>& result) {
  return result ? "data: " + to_json(*result) : "error: " + result.error();
}

// Each request the bridge read, as its request line, with " (token)" when it carried an
// Authorization header.
std::vector<std::string> requests_to(const FakeBridge& bridge) {
  std::vector<std::string> lines;
  for (const testing::RecordedRequest& request : bridge.requests()) {
    lines.push_back(request.request_line + (request.header("Authorization") ? " (token)" : ""));
  }
  return lines;
}

const std::string kProbe = "GET /status HTTP/1.1";
const std::string kFocus = "POST /extension/focus HTTP/1.1";

// A configuration directory in a temporary home and a bridge port nothing listens on until
// a test points it at a fake bridge; the pauses between probes are recorded, not slept.
class WakeDesktop : public ::testing::Test {
 protected:
  Result<JsonValue> wake(milliseconds limit = kExchangeLimit) {
    return wake_desktop(
        host_context(env_), [this](milliseconds pause) { pauses_.push_back(pause); }, limit);
  }
  void point_at(const FakeBridge& bridge) {
    env_.set("KESTROVIN_E2E_BRIDGE_PORT", std::to_string(bridge.port()));
  }
  void register_desktop(const std::string& content) {
    testing::write_file(home_ / "config/kestrovin/desktop-exe.path", content);
  }
  // Writes the recording desktop and gives its path.
  std::string recording_desktop() {
    const std::string path = home_ / "desktop";
    testing::write_file(path, std::string(kRecordingDesktop));
    chmod(path.c_str(), 0755);
    return path;
  }

  TempDir home_;
  testing::RefusingPort refusing_;  // nothing answers the status probes
  MapEnv env_{{"XDG_CONFIG_HOME", home_ / "config"},
              {"KESTROVIN_E2E", "1"},
              {"KESTROVIN_E2E_BRIDGE_PORT", refusing_.port_text()}};
  std::vector<milliseconds> pauses_;
};

const std::vector<milliseconds> kThreePauses(3, milliseconds(100));

// No desktop path is registered in these: a launch would fail the action.
TEST_F(WakeDesktop, FocusesADesktopThatAnswersTheFirstProbe) {
  FakeBridge bridge;
  bridge.push(FakeResponse::json(R"({"version":"1.4.0"})"));
  bridge.push(FakeResponse::with_status(204));
  point_at(bridge);

  EXPECT_EQ(outcome(wake()), "data: " + std::string(kRunning));
  EXPECT_EQ(requests_to(bridge), (std::vector{kProbe, kFocus}));
  EXPECT_EQ(pauses_, std::vector<milliseconds>{});
}

TEST_F(WakeDesktop, FocusesADesktopThatAnswersTheThirdProbe) {
  FakeBridge bridge;
  bridge.push(FakeResponse::with_status(503));
  bridge.push(FakeResponse::with_status(503));
  bridge.push(FakeResponse::with_status(200));  // empty: null, still an answer
  bridge.push(FakeResponse::with_status(204));
  point_at(bridge);

  EXPECT_EQ(outcome(wake()), "data: " + std::string(kRunning));
  EXPECT_EQ(requests_to(bridge), (std::vector{kProbe, kProbe, kProbe, kFocus}));
  EXPECT_EQ(pauses_, std::vector<milliseconds>(2, milliseconds(100)));
}

TEST_F(WakeDesktop, IgnoresAFailingFocusRequest) {
  const FakeResponse failures[] = {FakeResponse::with_status(500), FakeResponse::raw("")};
  for (const FakeResponse& failure : failures) {
    FakeBridge bridge;
    bridge.push(FakeResponse::json("{}"));
    bridge.push(failure);
    point_at(bridge);

    EXPECT_EQ(outcome(wake()), "data: " + std::string(kRunning));
    EXPECT_EQ(requests_to(bridge), (std::vector{kProbe, kFocus}));
  }
}

TEST_F(WakeDesktop, LaunchesAlthoughABridgeListensWhenNoProbeGetsJson) {
  const std::string desktop = recording_desktop();
  register_desktop(desktop);
  const FakeResponse failures[] = {FakeResponse::with_status(500), FakeResponse::json("hello")};
  for (const FakeResponse& failure : failures) {
    std::filesystem::remove(desktop + ".record");
    pauses_.clear();
    FakeBridge bridge;
    bridge.set_fallback(failure);
    point_at(bridge);

    EXPECT_EQ(outcome(wake()), "data: " + std::string(kLaunched));
    EXPECT_EQ(requests_to(bridge), std::vector<std::string>(4, kProbe));
    EXPECT_EQ(pauses_, kThreePauses);
    EXPECT_TRUE(testing::wait_for_file(desktop + ".record").has_value());
  }
}

TEST_F(WakeDesktop, LaunchesTheRegisteredDesktopWhenNoProbeAnswers) {
  const std::string desktop = recording_desktop();
  register_desktop(desktop + "\n");

  EXPECT_EQ(outcome(wake()), "data: " + std::string(kLaunched));
  EXPECT_EQ(pauses_, kThreePauses);
  const std::optional<std::string> record = testing::wait_for_file(desktop + ".record");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, "arg: --extension-wake\nfd 0: /dev/null\nfd 1: /dev/null\nfd 2: /dev/null\n");
}

// A bridge that takes its time over every status answer: the first probe uses up the
// action's time, and the probes after it fail at once instead of taking as long each.
TEST_F(WakeDesktop, EndsWithinItsLimitWhateverTheBridgeDoes) {
  FakeBridge bridge;
  bridge.set_fallback(FakeResponse::raw("").then_drip("HTTP/1.1 200 OK\r\n", milliseconds(100)));
  point_at(bridge);

  EXPECT_EQ(outcome(wake(milliseconds(500))), "error: Kestrovin desktop path is not registered");
  EXPECT_EQ(bridge.connection_count(), 1u);
  EXPECT_EQ(pauses_, kThreePauses);
}

TEST_F(WakeDesktop, FailsWithoutARegisteredDesktop) {
  const std::optional<std::string> contents[] = {std::nullopt, "", " \r\n\t"};
  for (const std::optional<std::string>& content : contents) {
    SCOPED_TRACE(content.value_or("(no file)"));
    std::filesystem::remove(home_ / "config/kestrovin/desktop-exe.path");
    if (content) register_desktop(*content);
    pauses_.clear();

    EXPECT_EQ(outcome(wake()), "error: Kestrovin desktop path is not registered");
    EXPECT_EQ(pauses_, kThreePauses);
  }
}

TEST_F(WakeDesktop, ReportsWhyTheDesktopCannotStart) {
  std::filesystem::create_directory(home_ / "folder");
  testing::write_file(home_ / "plain", "#!/bin/sh\n");
  chmod((home_ / "plain").c_str(), 0644);
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {home_ / "missing", "failed to launch desktop: No such file or directory (os error 2)"},
      {home_ / "folder", "failed to launch desktop: Permission denied (os error 13)"},
      {home_ / "plain", "failed to launch desktop: Permission denied (os error 13)"},
      {home_ / std::string("a\0b", 3), "failed to launch desktop: nul byte found in provided data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    register_desktop(c.path);
    EXPECT_EQ(outcome(wake()), "error: " + c.want);
  }
}

}  // namespace
}  // namespace kestrovin
