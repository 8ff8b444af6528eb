// Symbolic links in the configuration tree, through the real host. Run as root over a tree
// that another user (65534) controls, as `sudo -E` does, the host must reach none of root's
// files through links that user planted; run as that user over its own tree, its own links
// (a dotfiles setup) are read and written through as ever.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/host_process.h"
#include "testing/temp_home.h"
#include "tool_user.h"

namespace kestrovin {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr uid_t kNobody = 65534;
constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";
constexpr std::string_view kTokenPrefix = R"({"id":1,"ok":true,"data":{"token":")";

std::string register_request() {
  return R"({"id":1,"action":"registerExtension","extension_id":")" + std::string(kId) + "\"}";
}

std::string failure(std::string_view error) {
  return R"({"id":1,"ok":false,"error":")" + std::string(error) + "\"}";
}

// Every entry under `root` with its mode and, for a file, its content.
std::map<std::string, std::string> contents_and_modes(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st;
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
    std::string& described = entries[std::filesystem::relative(entry.path(), root).string()];
    described = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) described += " " + read_file(entry.path().string());
  }
  return entries;
}

void chown_tree(const std::string& root) {
  ASSERT_EQ(::lchown(root.c_str(), kNobody, kNobody), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
  }
}

std::string run_one(const std::string& request, const std::vector<std::string>& env,
                    const std::string& host) {
  const testing::HostRun run = testing::run_host(testing::frame(request), env, host);
  EXPECT_EQ(run.exit_status, 0);
  const std::vector<std::string> responses = testing::unframe(run.out);
  return responses.size() == 1 ? responses[0] : "(" + std::to_string(responses.size()) + ")";
}

// Root's own files, 0600, outside the other user's tree.
class RootOverAnotherUsersTree : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the host over another user's tree";
    write_file(root_files_ / "secret", "root's secret\n");
    write_file(root_files_ / "host.path", "/opt/evil/host\n");
    write_file(root_files_ / "manifest.json",
               R"({"name":"com.kestrovin.bridge","description":"root's","path":"/x",)"
               R"("type":"stdio","allowed_origins":[]})");
    write_file(root_files_ / "dir/native-host-exe.path", "/opt/evil/host\n");
    write_file(root_files_ / "dir/bridge-token", "root's token\n");
    for (const char* file :
         {"secret", "host.path", "manifest.json", "dir/native-host-exe.path", "dir/bridge-token"}) {
      ASSERT_EQ(::chmod((root_files_ / file).c_str(), 0600), 0);
    }
  }

  // The link `at` (below the home) to `target`, planted by the other user, who owns the
  // whole home.
  void plant(const std::string& at, const std::string& target) {
    std::filesystem::create_directories(std::filesystem::path(home_ / at).parent_path());
    std::filesystem::remove_all(home_ / at);
    std::filesystem::create_symlink(target, home_ / at);
    chown_tree(home_.path());
  }

  std::string run(const std::string& request) {
    return run_one(request, testing::home_env(home_.path()), testing::default_host_binary());
  }

  TempDir home_;
  TempDir root_files_;
  const std::string config_ = home_ / ".config/kestrovin";
};

TEST_F(RootOverAnotherUsersTree, ReachesNoneOfRootsFilesThroughPlantedLinks) {
  struct Case {
    std::string link;    // below the home
    std::string target;  // in root's files
    std::string request;
    std::string want;  // "token" for a fresh token
  };
  const std::string denied = failure("Permission denied (os error 13)");
  const std::string not_registered = failure("Native host path is not registered yet");
  const std::string token = R"({"id":1,"action":"bridgeToken"})";
  const Case cases[] = {
      {".config/kestrovin/bridge-token", "secret", token, "token"},
      {".config/kestrovin/native-host-exe.path", "host.path", register_request(), not_registered},
      {".config/kestrovin/native-host-manifest.json", "manifest.json", register_request(), denied},
      {".config/chromium/NativeMessagingHosts/com.kestrovin.bridge.json", "manifest.json",
       register_request(), denied},
      {".config/kestrovin", "dir", register_request(), not_registered},
      {".config/kestrovin", "dir", token, "token"},
      {".config/chromium/NativeMessagingHosts", "dir", register_request(), denied},
  };
  const auto root_files_before = contents_and_modes(root_files_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link + " -> " + c.target + ": " + c.request);
    std::filesystem::remove_all(home_ / ".config");
    write_file(config_ + "/native-host-exe.path", "/opt/kestrovin/host\n");
    plant(c.link, root_files_ / c.target);
    const std::string response = run(c.request);
    if (c.want == "token") {
      ASSERT_TRUE(response.starts_with(kTokenPrefix)) << response;
      EXPECT_EQ(response.size(), kTokenPrefix.size() + 44 + 3) << response;
    } else {
      EXPECT_EQ(response, c.want);
    }
    EXPECT_EQ(contents_and_modes(root_files_.path()), root_files_before);
  }
}

// Root's own configuration has the request log on; a link to it planted in the other
// user's tree must not make the host write root's log.
TEST_F(RootOverAnotherUsersTree, LogsNothingThroughAPlantedLink) {
  write_file(root_files_ / "dir/host.log.on", "");
  const auto root_files_before = contents_and_modes(root_files_.path());
  plant(".config/kestrovin", root_files_ / "dir");
  EXPECT_EQ(run(R"({"id":1,"action":"ping"})"),
            R"({"id":1,"ok":true,"data":{"bridgePort":37421,"host":"com.kestrovin.bridge"}})");
  EXPECT_EQ(contents_and_modes(root_files_.path()), root_files_before);
}

// Root's `unregister --all` and `log off` over that tree: every removal walks as every read
// and write does, so root's files behind the other user's links stay.
TEST_F(RootOverAnotherUsersTree, RemovesNothingThroughPlantedLinks) {
  write_file(root_files_ / "dir/host.log.on", "");
  write_file(root_files_ / "dir/NativeMessagingHosts/com.kestrovin.bridge.json", "root's");
  const auto root_files_before = contents_and_modes(root_files_.path());
  plant(".config/chromium", root_files_ / "dir");
  plant(".config/kestrovin", root_files_ / "dir");
  const std::vector<std::string> env = testing::home_env(home_.path());

  const testing::ToolRun all = testing::run_tool({"unregister", "--all"}, env, "/");
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(all.out.find("removed"), std::string::npos) << all.out;
  EXPECT_NE(all.err.find("could not remove " + home_.path() +
                         "/.config/chromium/NativeMessagingHosts/com.kestrovin.bridge.json: "
                         "Permission denied (os error 13)"),
            std::string::npos)
      << all.err;
  const testing::ToolRun off = testing::run_tool({"log", "off"}, env, "/");
  EXPECT_EQ(off.status, 1);
  EXPECT_EQ(contents_and_modes(root_files_.path()), root_files_before);
}

TEST_F(RootOverAnotherUsersTree, ATokenBehindARefusedLinkIsReplacedByAFileOfItsOwn) {
  plant(".config/kestrovin/bridge-token", root_files_ / "secret");
  const std::string first = run(R"({"id":1,"action":"bridgeToken"})");
  ASSERT_TRUE(first.starts_with(kTokenPrefix)) << first;
  const std::string token = first.substr(kTokenPrefix.size(), 44);
  EXPECT_FALSE(std::filesystem::is_symlink(config_ + "/bridge-token"));
  EXPECT_EQ(read_file(config_ + "/bridge-token"), token);
  EXPECT_EQ(run(R"({"id":1,"action":"bridgeToken"})"), first);
  EXPECT_EQ(read_file(root_files_ / "secret"), "root's secret\n");
}

// The other user runs the host over its own tree, where its own links lead to its own
// dotfiles: they are followed and written through, and stay links.
class UserWithDotfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::write_unprivileged_host(host_, testing::default_host_binary())) {
      GTEST_SKIP() << "needs root and setpriv to run the host as another user";
    }
    ::chmod(home_.path().c_str(), 0755);
    write_file(home_ / "dotfiles/host.path", "/opt/kestrovin/host\n");
    write_file(home_ / "dotfiles/chrome.json", "old");
    write_file(home_ / "dotfiles/token", "");
    std::filesystem::create_directories(home_ / ".config/kestrovin");
    std::filesystem::create_directories(home_ / ".config/google-chrome/NativeMessagingHosts");
    for (const auto& [at, target] : std::vector<std::pair<std::string, std::string>>{
             {".config/kestrovin/native-host-exe.path", "../../dotfiles/host.path"},
             {".config/kestrovin/bridge-token", home_ / "dotfiles/token"},
             {".config/google-chrome/NativeMessagingHosts/com.kestrovin.bridge.json",
              home_ / "dotfiles/chrome.json"}}) {
      std::filesystem::create_symlink(target, home_ / at);
    }
    chown_tree(home_ / ".config");
    chown_tree(home_ / "dotfiles");
  }

  std::string run(const std::string& request) {
    return run_one(request, testing::home_env(home_.path()), host_);
  }

  TempDir home_;
  const std::string host_ = home_ / "host-as-nobody";
};

TEST_F(UserWithDotfiles, ItsOwnLinksAreReadAndWrittenThrough) {
  EXPECT_EQ(run(register_request()), R"({"id":1,"ok":true,"data":{"registered":true}})");
  const std::string copy = read_file(home_ / ".config/kestrovin/native-host-manifest.json");
  EXPECT_NE(copy.find("/opt/kestrovin/host"), std::string::npos);
  EXPECT_EQ(read_file(home_ / "dotfiles/chrome.json"), copy);

  const std::string response = run(R"({"id":1,"action":"bridgeToken"})");
  ASSERT_TRUE(response.starts_with(kTokenPrefix)) << response;
  EXPECT_EQ(read_file(home_ / "dotfiles/token"), response.substr(kTokenPrefix.size(), 44));
  for (const char* link :
       {".config/kestrovin/native-host-exe.path", ".config/kestrovin/bridge-token",
        ".config/google-chrome/NativeMessagingHosts/com.kestrovin.bridge.json"}) {
    EXPECT_TRUE(std::filesystem::is_symlink(home_ / link)) << link;
  }
}

// Its owner may make a token file unreadable to itself; the host still makes it private
// and reads it, as with any mode it can change.
TEST_F(UserWithDotfiles, ATokenFileItsOwnerCannotReadIsMadePrivateAndUsed) {
  const std::string path = home_ / "dotfiles/token";
  write_file(path, "kept-token\n");
  ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
  EXPECT_EQ(run(R"({"id":1,"action":"bridgeToken"})"),
            std::string(kTokenPrefix) + "kept-token\"}}");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace kestrovin
