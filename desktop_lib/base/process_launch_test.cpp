#include "base/process_launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::TempDir;

// What became of the process `pid` after it ended: "reaped" when it is gone, "zombie" when
// it is dead but kept for its parent. Waits while it still runs.
std::string fate_of(const std::string& pid) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::ifstream stat("/proc/" + pid + "/stat");
    if (!stat) return "reaped";
    std::string line;
    std::getline(stat, line);
    // The state follows the command name, which is in parentheses.
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos && line.substr(close + 2, 1) == "Z") return "zombie";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "still running";
}

// A shell run through PATH that records its arguments after the record path ($0), its
// standard streams and working directory to "$0", after writing its pid to "$0.pid".
const std::string kRecordingScript =
    "echo $$ > \"$0.pid\"\n"
    "streams=$(for fd in 0 1 2; do echo \"fd $fd: $(readlink /proc/$$/fd/$fd)\"; done)\n"
    "{ for a in \"$@\"; do echo \"arg: $a\"; done\n"
    "  echo \"$streams\"; echo \"cwd: $(pwd)\"; } > \"$0.part\" && mv \"$0.part\" \"$0\"\n";

TEST(LaunchDetached, RunsTheProgramWithItsArgumentsOnNullStreams) {
  TempDir dir;
  const std::string record = dir / "record";
  const std::vector<std::string> args = {"-c", kRecordingScript, record, "two words", ""};
  ASSERT_TRUE(launch_detached("sh", args).has_value());

  const std::optional<std::string> got = testing::wait_for_file(record);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got,
            "arg: two words\narg: \nfd 0: /dev/null\nfd 1: /dev/null\nfd 2: /dev/null\n"
            "cwd: " +
                std::filesystem::current_path().string() + "\n");
}

TEST(LaunchDetached, LeavesNoZombieWhenTheChildEndsFirst) {
  TempDir dir;
  const std::string record = dir / "record";
  const std::vector<std::string> args = {"-c", kRecordingScript, record};
  ASSERT_TRUE(launch_detached("sh", args).has_value());

  ASSERT_TRUE(testing::wait_for_file(record).has_value());
  std::string pid = testing::read_file(record + ".pid");
  pid.pop_back();  // the line feed
  EXPECT_EQ(fate_of(pid), "reaped");
}

TEST(LaunchDetached, ReportsWhyTheProgramCannotStart) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  testing::write_file(dir / "plain", "#!/bin/sh\n");
  chmod((dir / "plain").c_str(), 0644);

  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {dir / "missing", {}, "No such file or directory (os error 2)"},
      {"kestrovin-no-such-program", {}, "No such file or directory (os error 2)"},
      {dir / "folder", {}, "Permission denied (os error 13)"},
      {dir / "plain", {"--extension-wake"}, "Permission denied (os error 13)"},
      {std::string("/bin/true\0x", 11), {}, "nul byte found in provided data"},
      {"/bin/true", {std::string("a\0b", 3)}, "nul byte found in provided data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const Result<void> launched = launch_detached(c.program, c.args);
    ASSERT_FALSE(launched.has_value());
    EXPECT_EQ(launched.error(), c.want);
  }
}

}  // namespace
}  // namespace kestrovin
