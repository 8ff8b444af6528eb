// The wakeDesktop action through the real host binary: what the launched desktop starts
// with, and that a desktop which exits at once does not stay behind as a zombie of the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/host_process.h"
#include "testing/other_user_socket.h"
#include "testing/refusing_port.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::HostProcess;
using testing::TempDir;

constexpr std::string_view kLaunched =
    R"({"id":1,"ok":true,"data":{"desktopInstalled":true,"desktopRunning":false,)"
    R"("launched":true,"starting":true}})";

// Fields of /proc/`pid`/stat after the command name: the state, then the parent's pid.
std::optional<std::pair<char, std::string>> state_and_parent(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  char state = '?';
  std::string parent;
  rest >> state >> parent;
  return std::pair(state, parent);
}

// What became of the process `pid` after it ended: "reaped" when it is gone, "zombie" when
// it is dead but kept for its parent. Waits while it still runs.
std::string fate_of(const std::string& pid) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto stat = state_and_parent(pid);
    if (!stat) return "reaped";
    if (stat->first == 'Z') return "zombie";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "still running";
}

// The pids of the zombie children of `parent`.
std::vector<std::string> zombie_children_of(const std::string& parent) {
  std::vector<std::string> zombies;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = state_and_parent(pid);
    if (stat && stat->first == 'Z' && stat->second == parent) zombies.push_back(pid);
  }
  return zombies;
}

// A home whose "desktop-exe.path" names the fake desktop (through a link with a space in
// its name) followed by a line break, and a host running in it with no bridge to answer.
class WakeDesktopHost : public ::testing::Test {
 protected:
  WakeDesktopHost() {
    std::filesystem::create_symlink(KV_FAKE_DESKTOP, desktop_);
    testing::write_file(home_ / ".config/kestrovin/desktop-exe.path", desktop_ + "\n");
  }

  std::vector<std::string> env() const {
    std::vector<std::string> vars = testing::home_env(home_.path());
    vars.push_back("KESTROVIN_E2E=1");
    vars.push_back("KESTROVIN_E2E_BRIDGE_PORT=" + refusing_.port_text());
    vars.push_back("KV_WAKE_MARKER=inherited");
    return vars;
  }

  TempDir home_;
  testing::RefusingPort refusing_;  // nothing answers the status probes
  const std::string desktop_ = home_ / "Kestrovin Desktop";
  HostProcess host_{env(), testing::default_host_binary()};
};

TEST_F(WakeDesktopHost, LaunchesTheDesktopWithOnlyTheWakeArgumentOnNullStreams) {
  host_.send(R"({"id":1,"action":"wakeDesktop"})");
  EXPECT_EQ(host_.receive(), kLaunched);

  const std::optional<std::string> record = testing::wait_for_file(desktop_ + ".record");
  ASSERT_TRUE(record.has_value());
  // SIGPIPE is ignored in the host and SIGCHLD left to the kernel; the desktop gets both
  // back at their defaults.
  EXPECT_EQ(*record,
            "arg: --extension-wake\n"
            "fd 0: /dev/null\nfd 1: /dev/null\nfd 2: /dev/null\n"
            "SIGPIPE: default\nSIGCHLD: default\nblocked: none\n"
            "cwd: " +
                std::filesystem::current_path().string() +
                "\n"
                "marker: inherited\n");
  host_.close_stdin();
  EXPECT_EQ(host_.wait(), 0);
  EXPECT_EQ(host_.err(), "");
}

TEST_F(WakeDesktopHost, LeavesNoZombieOfADesktopThatExitsAtOnce) {
  host_.send(R"({"id":1,"action":"wakeDesktop"})");
  EXPECT_EQ(host_.receive(), kLaunched);
  ASSERT_TRUE(testing::wait_for_file(desktop_ + ".record").has_value());

  std::istringstream pids(testing::read_file(desktop_ + ".pid"));
  std::string desktop_pid;
  std::string host_pid;
  pids >> desktop_pid >> host_pid;
  // The child has ended while the host still runs (its input is open).
  EXPECT_EQ(fate_of(desktop_pid), "reaped");
  EXPECT_EQ(zombie_children_of(host_pid), std::vector<std::string>{});
  const auto host = state_and_parent(host_pid);
  ASSERT_TRUE(host.has_value());
  EXPECT_NE(host->first, 'Z');

  host_.close_stdin();
  EXPECT_EQ(host_.wait(), 0);
}

// A listener of another user on the bridge's port is not the running desktop: the probes
// send it nothing and count as failed, no focus request follows, and the desktop is launched.
TEST(WakeDesktopWithAnotherUsersListener, LaunchesTheDesktop) {
  std::optional<testing::OtherUserSocket> other = testing::OtherUserSocket::listen();
  if (!other) GTEST_SKIP() << "needs root to act as another user";
  const TempDir home;
  const std::string desktop = home / "desktop";
  std::filesystem::create_symlink(KV_FAKE_DESKTOP, desktop);
  testing::write_file(home / ".config/kestrovin/desktop-exe.path", desktop);
  std::vector<std::string> env = testing::home_env(home.path());
  env.push_back("KESTROVIN_E2E=1");
  env.push_back("KESTROVIN_E2E_BRIDGE_PORT=" + std::to_string(other->port()));
  const testing::HostRun run =
      testing::run_host(testing::frame(R"({"id":1,"action":"wakeDesktop"})"), env);
  EXPECT_EQ(testing::unframe(run.out), std::vector<std::string>{std::string(kLaunched)});
  EXPECT_EQ(other->closed_connections(4), (std::vector<std::size_t>{0, 0, 0, 0}));
  EXPECT_TRUE(testing::wait_for_file(desktop + ".record").has_value());
}

}  // namespace
}  // namespace kestrovin
