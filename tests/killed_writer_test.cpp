// A host killed at any moment (the browser may kill it mid-write) may leave a temporary
// file beside the file it was writing. Through the real host: the next host that writes
// that file removes such leftovers of hosts that no longer run, and leaves none of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/host_process.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::HostProcess;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kRegistered = R"({"id":1,"ok":true,"data":{"registered":true}})";

std::string register_request(char last_letter) {
  return R"({"id":1,"action":"registerExtension","extension_id":"abcdefghijklmnopabcdefghijklmno)" +
         std::string(1, last_letter) + "\"}";
}

// The id of a process that has ended.
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Every temporary file under `root`, by its path below it.
std::set<std::string> temporary_files(const std::string& root) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() == ".tmp") {
      found.insert(std::filesystem::relative(entry.path(), root).string());
    }
  }
  return found;
}

class KilledWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(tmp_ / "cfg/kestrovin/native-host-exe.path", "/opt/kestrovin/host\n");
  }

  TempDir tmp_;
  std::vector<std::string> env_ = {"HOME=" + (tmp_ / "home"), "XDG_CONFIG_HOME=" + (tmp_ / "cfg")};
};

TEST_F(KilledWriters, TheNextWriterRemovesWhatEndedWritersLeft) {
  const std::string dead = std::to_string(ended_process());
  const std::string alive = std::to_string(::getpid());
  const std::string hosts = "NativeMessagingHosts/.com.kestrovin.bridge.json.";
  const std::vector<std::string> left_by_the_dead = {
      "kestrovin/.bridge-token." + dead + ".0.tmp",
      "kestrovin/.native-host-manifest.json." + dead + ".3.tmp",
      "google-chrome/" + hosts + dead + ".1.tmp",
      "chromium/" + hosts + dead + ".2.tmp",
      "BraveSoftware/Brave-Browser/" + hosts + dead + ".4.tmp",
      "microsoft-edge/" + hosts + dead + ".5.tmp",
  };
  // A writer still running, and a file that is no temporary of the file written.
  const std::set<std::string> kept = {"kestrovin/.native-host-manifest.json." + alive + ".0.tmp",
                                      "kestrovin/.notes.json." + dead + ".0.tmp"};
  for (const std::string& file : left_by_the_dead) write_file(tmp_ / ("cfg/" + file), "half");
  for (const std::string& file : kept) write_file(tmp_ / ("cfg/" + file), "half");

  const testing::HostRun run = testing::run_host(
      testing::frame(R"({"id":1,"action":"bridgeToken"})") + testing::frame(register_request('p')),
      env_);
  const std::vector<std::string> responses = testing::unframe(run.out);
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[1], kRegistered);
  EXPECT_EQ(temporary_files(tmp_ / "cfg"), kept);
}

TEST_F(KilledWriters, HostsKilledMidRegistrationLeaveNothingOnceTheNextOneIsDone) {
  // Each host is killed (SIGKILL) a little later into its later registrations.
  for (int round = 0; round < 10; ++round) {
    auto host = std::make_unique<HostProcess>(env_, testing::default_host_binary());
    for (char letter = 'a'; letter <= 'p'; ++letter) host->send(register_request(letter));
    EXPECT_EQ(host->receive(), kRegistered);
    std::this_thread::sleep_for(std::chrono::microseconds(500 * round));
    host.reset();
  }
  const testing::HostRun run = testing::run_host(testing::frame(register_request('p')), env_);
  EXPECT_EQ(testing::unframe(run.out), std::vector<std::string>{std::string(kRegistered)});
  EXPECT_EQ(temporary_files(tmp_ / "cfg"), std::set<std::string>{});
}

}  // namespace
}  // namespace kestrovin
