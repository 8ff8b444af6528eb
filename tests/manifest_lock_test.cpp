// The lock that registration, unregistration and token repair hold while they change the
// configuration directory's shared files, through the real binaries: no other user can
// take it, and whoever holds it too long gets the waiters a clear error, never a hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "testing/host_process.h"
#include "testing/temp_home.h"
#include "tool_user.h"

namespace kestrovin {
namespace {

namespace fs = std::filesystem;
using testing::HostProcess;
using testing::read_file;
using testing::TempDir;

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";
const std::string kRegister =
    R"({"id":1,"action":"registerExtension","extension_id":")" + std::string(kId) + "\"}";
const std::string kToken = R"({"id":2,"action":"bridgeToken"})";
const std::string kRegistered = R"({"id":1,"ok":true,"data":{"registered":true}})";

// A user whose configuration directory others may open (mode 0755, as is common), with the
// host path registered and a token file that needs repair.
class ManifestLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    fs::create_directories(config_);
    for (const std::string& dir : {tmp_ / "cfg", config_}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    testing::write_file(config_ + "/native-host-exe.path", KV_HOST_BINARY);
    testing::write_file(token_file_, " \n");
  }

  TempDir tmp_;
  const std::string config_ = tmp_ / "cfg/kestrovin";
  const std::string token_file_ = config_ + "/bridge-token";
  const std::vector<std::string> env_ = {"XDG_CONFIG_HOME=" + tmp_ / "cfg",
                                         "HOME=" + tmp_ / "home"};
};

// Whether something else holds an exclusive flock on `path` now.
bool held_elsewhere(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// Another user who can open the directory holds a flock on it for as long as it likes:
// registration, the token's repair and the tool all go on.
TEST_F(ManifestLock, AnotherUserCannotHoldChangesOff) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to act as another user";
  }
  Result<ChildProcess> other =
      ChildProcess::start({.program = "/usr/bin/setpriv",
                           .args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    "/usr/bin/flock", "--no-fork", "-x", config_, "sleep", "600"},
                           .in = ChildStream::file("/dev/null", O_RDONLY),
                           .out = ChildStream::file("/dev/null", O_WRONLY),
                           .err = ChildStream::file("/dev/null", O_WRONLY)});
  ASSERT_TRUE(other) << other.error();
  for (int i = 0; i < 500 && !held_elsewhere(config_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(held_elsewhere(config_));

  const testing::HostRun run =
      testing::run_host(testing::frame(kRegister) + testing::frame(kToken), env_);
  const std::vector<std::string> answers = testing::unframe(run.out);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], kRegistered);
  EXPECT_EQ(answers[1].find(read_file(token_file_)) != std::string::npos, true);
  EXPECT_EQ(testing::run_tool({"unregister", std::string(kId)}, env_, "/").status, 0);
  EXPECT_EQ(
      testing::run_tool({"register", "--host-path", KV_HOST_BINARY, std::string(kId)}, env_, "/")
          .status,
      0);
  other->kill();
}

// A process of the user's own (a hung host, say) holds the lock: the waiters give up with a
// clear error, and the token is handed out all the same, unsaved.
TEST_F(ManifestLock, ALockHeldTooLongEndsInAClearError) {
  const std::string lock_file = config_ + "/kestrovin.lock";
  const int held = ::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  HostProcess registering(env_, KV_HOST_BINARY);
  HostProcess asking_for_token(env_, KV_HOST_BINARY);
  registering.send(kRegister);
  asking_for_token.send(kToken);
  EXPECT_EQ(registering.receive(),
            R"({"id":1,"ok":false,"error":"timed out waiting for the lock )" + lock_file +
                R"(: another process has held it for 10 s"})");
  const std::string token_answer = asking_for_token.receive();
  EXPECT_TRUE(token_answer.starts_with(R"({"id":2,"ok":true,"data":{"token":")"));
  EXPECT_EQ(read_file(token_file_), " \n");
  EXPECT_FALSE(fs::exists(config_ + "/native-host-manifest.json"));
  ::close(held);
}

// The origins listed in the manifest text `text`.
std::vector<std::string> origins_in(const std::string& text) {
  std::vector<std::string> origins;
  for (std::size_t at = text.find("chrome-extension://"); at != std::string::npos;
       at = text.find("chrome-extension://", at + 1)) {
    origins.push_back(text.substr(at, 52));
  }
  std::sort(origins.begin(), origins.end());
  return origins;
}

// Anything at the lock file's name but a lock file (a link, even the user's own; a FIFO)
// makes way for one, so that hosts registering all at once still take turns; a directory
// is refused. Never does a registration go on unserialised because of it.
TEST_F(ManifestLock, ALockPathThatIsNoLockFileIsReplacedOrRefusedNeverPassedOver) {
  struct Case {
    std::string name;
    std::function<void(const std::string& lock_file)> plant;
    bool refused;
  };
  const Case cases[] = {
      {"the user's own link to a file",
       [&](const std::string& lock_file) {
         testing::write_file(tmp_ / "dotfiles/lock", "");
         ASSERT_EQ(::symlink((tmp_ / "dotfiles/lock").c_str(), lock_file.c_str()), 0);
       },
       false},
      {"a FIFO",
       [](const std::string& lock_file) { ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0); },
       false},
      {"a directory",
       [](const std::string& lock_file) { ASSERT_EQ(::mkdir(lock_file.c_str(), 0700), 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lock_file = config_ + "/kestrovin.lock";
    fs::remove_all(lock_file);
    fs::remove(config_ + "/native-host-manifest.json");
    c.plant(lock_file);
    std::vector<std::unique_ptr<HostProcess>> hosts;
    std::vector<std::string> want;
    for (int i = 0; i < 20; ++i) {
      std::string id(kId);
      id[0] = static_cast<char>('a' + i % 16);
      id[1] = static_cast<char>('a' + i / 16);
      want.push_back("chrome-extension://" + id + "/");
      hosts.push_back(std::make_unique<HostProcess>(env_, KV_HOST_BINARY));
      hosts.back()->send(R"({"id":1,"action":"registerExtension","extension_id":")" + id + "\"}");
    }
    for (auto& host : hosts) {
      EXPECT_EQ(host->receive(), c.refused ? R"({"id":1,"ok":false,"error":"cannot lock )" +
                                                 lock_file + R"(: it is a directory"})"
                                           : kRegistered);
    }
    if (c.refused) {
      EXPECT_FALSE(fs::exists(config_ + "/native-host-manifest.json"));
      EXPECT_TRUE(fs::is_directory(lock_file));
    } else {
      std::sort(want.begin(), want.end());
      EXPECT_EQ(origins_in(read_file(config_ + "/native-host-manifest.json")), want);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file)));
    }
  }
  EXPECT_EQ(read_file(tmp_ / "dotfiles/lock"), "");
}

}  // namespace
}  // namespace kestrovin
