// A configuration directory that takes no new files (made read-only by its owner) while
// the files in it stay writable: the host must still keep one token and register.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/host_process.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::TempDir;

constexpr uid_t kNobody = 65534;
constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";

// Root ignores permission bits, so the host runs as an unprivileged user through setpriv.
class ReadOnlyConfigDir : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::write_unprivileged_host(host_, testing::default_host_binary())) {
      GTEST_SKIP() << "needs root and setpriv to run the host as another user";
    }
    ::chmod(home_.path().c_str(), 0755);
    testing::write_file(config_ + "/native-host-exe.path", "/opt/kestrovin/host\n");
  }

  // Hands the home to the unprivileged user and closes the configuration directory.
  void close_config_dir() {
    for (const std::string& path : {home_.path(), home_ / ".config", config_}) {
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    for (const char* name : {"bridge-token", "native-host-exe.path", "native-host-manifest.json"}) {
      const std::string path = config_ + "/" + name;
      if (::access(path.c_str(), F_OK) == 0) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
      }
    }
    ASSERT_EQ(::chmod(config_.c_str(), 0555), 0);
  }

  std::vector<std::string> ask(const std::vector<std::string>& requests) {
    std::string input;
    for (const std::string& request : requests) input += testing::frame(request);
    return testing::unframe(testing::run_host(input, testing::home_env(home_.path()), host_).out);
  }

  TempDir home_;
  const std::string config_ = home_ / ".config/kestrovin";
  const std::string host_ = home_ / "host-as-nobody";
};

TEST_F(ReadOnlyConfigDir, AnUnusableTokenFileIsRewrittenInPlace) {
  testing::write_file(config_ + "/bridge-token", "");
  ::chmod((config_ + "/bridge-token").c_str(), 0600);
  close_config_dir();
  const std::vector<std::string> first = ask({R"({"id":1,"action":"bridgeToken"})"});
  const std::vector<std::string> second = ask({R"({"id":1,"action":"bridgeToken"})"});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first == second) << "two hosts returned different tokens";
  EXPECT_EQ(testing::read_file(config_ + "/bridge-token").size(), 44u);
}

TEST_F(ReadOnlyConfigDir, ABrokenCopyIsReportedByTheReader) {
  testing::write_file(config_ + "/native-host-manifest.json", "{}");
  close_config_dir();
  const std::string request =
      R"({"id":2,"action":"registerExtension","extension_id":")" + std::string(kId) + R"("})";
  EXPECT_EQ(ask({request}),
            std::vector<std::string>{
                R"({"id":2,"ok":false,"error":"missing field `name` at line 1 column 2"})"});
}

TEST_F(ReadOnlyConfigDir, AWritableCopyIsRewrittenAndInstalled) {
  testing::write_file(config_ + "/native-host-manifest.json",
                      R"({"name":"com.kestrovin.bridge","description":"d","path":"/x",)"
                      R"("type":"stdio","allowed_origins":[]})");
  ::chmod((config_ + "/native-host-manifest.json").c_str(), 0666);
  close_config_dir();
  const std::string request =
      R"({"id":3,"action":"registerExtension","extension_id":")" + std::string(kId) + R"("})";
  EXPECT_EQ(ask({request}),
            std::vector<std::string>{R"({"id":3,"ok":true,"data":{"registered":true}})"});
  const std::string copy = testing::read_file(config_ + "/native-host-manifest.json");
  EXPECT_NE(copy.find("chrome-extension://" + std::string(kId) + "/"), std::string::npos);
  EXPECT_EQ(
      testing::read_file(home_ / ".config/chromium/NativeMessagingHosts/com.kestrovin.bridge.json"),
      copy);
}

}  // namespace
}  // namespace kestrovin
