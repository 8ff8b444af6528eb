// The bridgeToken action through the real host binary: hosts started at the same moment,
// as Chrome starts one per one-off message, must all hand out the one stored token.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/host_process.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::HostProcess;
using testing::read_file;
using testing::TempDir;

std::string token_response(std::uint64_t id, const std::string& token) {
  return R"({"id":)" + std::to_string(id) + R"(,"ok":true,"data":{"token":")" + token + "\"}}";
}

class TokenThroughHost : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::vector<std::string> env_ = {"HOME=" + (tmp_ / "home"), "XDG_CONFIG_HOME=" + (tmp_ / "cfg")};
  std::string path_ = tmp_ / "cfg/kestrovin/bridge-token";
};

TEST_F(TokenThroughHost, StoresOnePrivateTokenAndKeepsHandingItOut) {
  HostProcess host(env_, testing::default_host_binary());
  host.send(R"({"id":6,"action":"bridgeToken"})");
  const std::string first = host.receive();
  const std::string token = read_file(path_);
  ASSERT_EQ(token.size(), 44u);
  EXPECT_EQ(first, token_response(6, token));
  host.send(R"({"id":7,"action":"bridgeToken"})");
  EXPECT_EQ(host.receive(), token_response(7, token));
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(host.err(), "");
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Where the file system has no hard links (vfat, some FUSE and SMB mounts), the token is
// created exclusively instead of linked into place, and must still be stored once. This
// machine cannot mount such a file system and a real one cannot be made to refuse links on
// demand, so a preloaded library makes link() and linkat() fail with EPERM as vfat does.
TEST_F(TokenThroughHost, HostsStartedAtOnceAllReturnTheTokenTheFileHolds) {
  const std::vector<std::string> no_hard_links = {"LD_PRELOAD=" KV_REFUSE_HARD_LINKS,
                                                  "ASAN_OPTIONS=verify_asan_link_order=0"};
  struct Case {
    std::string name;
    std::optional<std::string> file;  // what the token file holds first; nullopt: no file
    std::vector<std::string> extra_env;
  };
  // No file: the first writer wins; a blank file: one replacement.
  const Case cases[] = {
      {"no file", std::nullopt, {}},
      {"blank file", " \n", {}},
      {"no file, no hard links", std::nullopt, no_hard_links},
      {"blank file, no hard links", " \n", no_hard_links},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    if (c.file) testing::write_file(path_, *c.file);
    std::vector<std::string> env = env_;
    env.insert(env.end(), c.extra_env.begin(), c.extra_env.end());
    std::vector<std::unique_ptr<HostProcess>> hosts;
    for (int i = 0; i < 16; ++i) {
      hosts.push_back(std::make_unique<HostProcess>(env, testing::default_host_binary()));
    }
    for (auto& host : hosts) host->send(R"({"id":1,"action":"bridgeToken"})");
    std::vector<std::string> responses;
    for (auto& host : hosts) responses.push_back(host->receive());
    const std::string token = read_file(path_);
    ASSERT_EQ(token.size(), 44u);
    for (const std::string& response : responses) EXPECT_EQ(response, token_response(1, token));
    for (auto& host : hosts) {
      host->close_stdin();
      EXPECT_EQ(host->wait(), 0);
      EXPECT_EQ(host->err(), "");
    }
    // Only the token file, and the lock file of a repair: no temporary file of any host is
    // left.
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_ / "cfg/kestrovin")) {
      left.insert(entry.path().filename().string());
    }
    left.erase("kestrovin.lock");
    EXPECT_EQ(left, std::set<std::string>{"bridge-token"});
  }
}

}  // namespace
}  // namespace kestrovin
