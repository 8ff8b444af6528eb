// The lock that registration, unregistration and token repair hold while they change the
// configuration directory's shared files, through the real binaries: no other user can
// take it, and whoever holds it too long gets the waiters a clear error, never a hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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

}  // namespace
}  // namespace kestrovin
