#include "bridge/bridge_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

mode_t mode_bits(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

bool is_directory(const std::string& path) { return std::filesystem::is_directory(path); }

// Runs the test body in `dir` so that relative fallbacks land in the temporary tree.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(ConfigDir, FollowsTheTextVariablesAndCreatesTheDirectory) {
  TempDir tmp;
  WorkingDirectory cwd(tmp.path());
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string want;
  };
  const std::string home = tmp / "home";
  const Case cases[] = {
      {tmp / "x", home, tmp / "x/kestrovin"},
      {std::nullopt, home, home + "/.config/kestrovin"},
      {std::nullopt, home + "/", home + "/.config/kestrovin"},
      {"/x/\xFF", home, home + "/.config/kestrovin"},  // not UTF-8: as if unset
      {"", home, "kestrovin"},
      {"rel", home, "rel/kestrovin"},
      {std::nullopt, "\xFF", "./kestrovin"},
      {std::nullopt, std::nullopt, "./kestrovin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    MapEnv env;
    if (c.xdg) env.set("XDG_CONFIG_HOME", *c.xdg);
    if (c.home) env.set("HOME", *c.home);
    EXPECT_EQ(config_dir(ConfigPaths(env)), c.want);
    EXPECT_TRUE(is_directory(c.want));
  }
}

TEST(ConfigDir, ReturnsThePathWhenItCannotBeCreated) {
  TempDir tmp;
  write_file(tmp / "file", "");
  const MapEnv env{{"XDG_CONFIG_HOME", tmp / "file"}};
  EXPECT_EQ(config_dir(ConfigPaths(env)), tmp / "file/kestrovin");
}

TEST(BridgeListenPort, ReadsTheOverrideOnlyInEndToEndMode) {
  struct Case {
    std::optional<std::string> e2e;
    std::optional<std::string> port;
    std::uint16_t want;
  };
  const Case cases[] = {
      {std::nullopt, "5000", 37421},
      {"true", "5000", 37421},
      {"01", "5000", 37421},
      {" 1", "5000", 37421},
      {"", "5000", 37421},
      {"1", std::nullopt, 37422},
      {"1", "5000", 5000},
      {"1", "40000", 40000},
      {"1", "+40000", 40000},
      {"1", "040000", 40000},
      {"1", "0000000000000040000", 40000},
      {"1", "65535", 65535},
      {"1", "0", 0},
      {"1", "65536", 37422},
      {"1", "99999999999999999999", 37422},
      {"1", "", 37422},
      {"1", "+", 37422},
      {"1", "++1", 37422},
      {"1", "-1", 37422},
      {"1", " 40000", 37422},
      {"1", "40000 ", 37422},
      {"1", "4e4", 37422},
      {"1", "\xD9\xA1", 37422},  // ARABIC-INDIC DIGIT ONE
      {"1", "\xFF", 37422},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e2e.value_or("(unset)") + " / " + c.port.value_or("(unset)"));
    MapEnv env;
    if (c.e2e) env.set("KESTROVIN_E2E", *c.e2e);
    if (c.port) env.set("KESTROVIN_E2E_BRIDGE_PORT", *c.port);
    EXPECT_EQ(bridge_listen_port(env), c.want);
  }
}

class TokenFile : public ::testing::Test {
 protected:
  TempDir tmp_;
  ConfigPaths paths_{MapEnv{{"XDG_CONFIG_HOME", tmp_ / "cfg"}, {"HOME", tmp_ / "home"}}};
  std::string path_ = tmp_ / "cfg/kestrovin/bridge-token";
};

void expect_fresh_token(const std::string& token) {
  ASSERT_EQ(token.size(), 44u);
  EXPECT_EQ(token.back(), '=');
  EXPECT_EQ(
      token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
      43u)
      << token;
}

TEST_F(TokenFile, CreatesAPrivateFileHoldingExactlyTheToken) {
  const mode_t old_umask = ::umask(0);  // the file must not rely on the umask for privacy
  const std::string token = load_or_create_token(paths_);
  ::umask(old_umask);
  expect_fresh_token(token);
  EXPECT_EQ(read_file(path_), token);
  EXPECT_EQ(mode_bits(path_), 0600u);
  // Nothing else is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp_ / "cfg/kestrovin"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(TokenFile, ReturnsTheStoredTokenWithoutRewritingIt) {
  const std::string first = load_or_create_token(paths_);
  struct stat before;
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  EXPECT_EQ(load_or_create_token(paths_), first);
  struct stat after;
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(TokenFile, TrimsAStoredTokenAndNarrowsItsMode) {
  struct Case {
    std::string content;
    std::string want;
  };
  const Case cases[] = {
      {"tok\n", "tok"},
      {"  \t tok en \r\n", "tok en"},
      {"\xC2\xA0not base64!\xE3\x80\x80", "not base64!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(path_, c.content);
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    EXPECT_EQ(load_or_create_token(paths_), c.want);
    EXPECT_EQ(read_file(path_), c.content);
    EXPECT_EQ(mode_bits(path_), 0600u);
  }
}

TEST_F(TokenFile, ReplacesAnUnusableFile) {
  const std::string contents[] = {"", " \n\t ", "tok\xFF\xFE"};
  for (const std::string& content : contents) {
    SCOPED_TRACE(content);
    write_file(path_, content);
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    const std::string token = load_or_create_token(paths_);
    expect_fresh_token(token);
    EXPECT_EQ(read_file(path_), token);
    EXPECT_EQ(mode_bits(path_), 0600u);
  }
}

TEST_F(TokenFile, WritesThroughASymbolicLinkWithoutBreakingIt) {
  write_file(tmp_ / "elsewhere", "");
  std::filesystem::create_directories(tmp_ / "cfg/kestrovin");
  std::filesystem::create_symlink(tmp_ / "elsewhere", path_);
  const std::string token = load_or_create_token(paths_);
  expect_fresh_token(token);
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(read_file(tmp_ / "elsewhere"), token);
}

TEST_F(TokenFile, ConcurrentCallersAllGetTheOneStoredToken) {
  // Both the missing file (first writer wins) and the blank one (one replacement).
  for (const bool blank_first : {false, true}) {
    SCOPED_TRACE(blank_first ? "blank file" : "no file");
    std::filesystem::remove(path_);
    if (blank_first) write_file(path_, "\n");
    std::vector<std::string> tokens(16);
    std::vector<std::thread> threads;
    for (std::string& token : tokens) {
      threads.emplace_back([&] { token = load_or_create_token(paths_); });
    }
    for (std::thread& thread : threads) thread.join();
    const std::string stored = read_file(path_);
    expect_fresh_token(stored);
    for (const std::string& token : tokens) EXPECT_EQ(token, stored);
  }
}

}  // namespace
}  // namespace kestrovin
