#include "registration/manifest_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/config_paths.h"
#include "registration/manifest_locations.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

class ManifestFiles : public ::testing::Test {
 protected:
  std::vector<std::string> locations() const {
    return linux_native_host_registration_paths(tmp_ / "cfg");
  }

  TempDir tmp_;
  ConfigPaths paths_{MapEnv{{"XDG_CONFIG_HOME", tmp_ / "cfg"}}};
  std::string copy_ = tmp_ / "cfg/kestrovin/native-host-manifest.json";
  NativeManifest manifest_{"com.kestrovin.bridge", "d", "/h", "stdio", {"o"}};
};

TEST_F(ManifestFiles, WritesTheCopyAndInstallsItForEveryBrowser) {
  ASSERT_TRUE(write_native_manifest(paths_, manifest_));
  EXPECT_EQ(read_file(copy_), native_manifest_text(manifest_));
  // A hand-edited copy is installed byte for byte, even when it is no manifest at all.
  write_file(copy_, "not a manifest\n\xC3\xA9");
  write_file(locations()[1], "old content that is longer than the new one");
  ASSERT_TRUE(register_native_host_registry(paths_, copy_));
  for (const std::string& location : locations()) {
    SCOPED_TRACE(location);
    EXPECT_EQ(read_file(location), "not a manifest\n\xC3\xA9");
  }
}

TEST_F(ManifestFiles, NewFilesFollowTheUmaskAndExistingOnesKeepTheirMode) {
  const mode_t old_umask = ::umask(027);
  ASSERT_TRUE(write_native_manifest(paths_, manifest_));
  ASSERT_EQ(::chmod(copy_.c_str(), 0604), 0);
  ASSERT_TRUE(write_native_manifest(paths_, manifest_));
  ::umask(old_umask);
  EXPECT_EQ(std::filesystem::status(tmp_ / "cfg/kestrovin").permissions(),
            std::filesystem::perms(0750));
  EXPECT_EQ(std::filesystem::status(copy_).permissions(), std::filesystem::perms(0604));
  ::umask(027);
  ASSERT_TRUE(register_native_host_registry(paths_, copy_));
  ::umask(old_umask);
  EXPECT_EQ(std::filesystem::status(locations()[0]).permissions(), std::filesystem::perms(0640));
}

TEST_F(ManifestFiles, WritesThroughSymbolicLinksSoTheyStayLinks) {
  ASSERT_TRUE(write_native_manifest(paths_, manifest_));
  // An absolute link for Chrome, a relative link to a link for Chromium.
  write_file(tmp_ / "dotfiles/chrome.json", "old");
  std::filesystem::create_directories(tmp_ / "cfg/google-chrome/NativeMessagingHosts");
  std::filesystem::create_symlink(tmp_ / "dotfiles/chrome.json", locations()[0]);
  std::filesystem::create_directories(tmp_ / "cfg/chromium/NativeMessagingHosts");
  std::filesystem::create_symlink("../../google-chrome/NativeMessagingHosts/link", locations()[1]);
  std::filesystem::create_symlink("../../../dotfiles/chromium.json",
                                  tmp_ / "cfg/google-chrome/NativeMessagingHosts/link");
  ASSERT_TRUE(register_native_host_registry(paths_, copy_));
  const std::string text = native_manifest_text(manifest_);
  EXPECT_TRUE(std::filesystem::is_symlink(locations()[0]));
  EXPECT_TRUE(std::filesystem::is_symlink(locations()[1]));
  EXPECT_EQ(read_file(tmp_ / "dotfiles/chrome.json"), text);
  EXPECT_EQ(read_file(tmp_ / "dotfiles/chromium.json"), text);
}

TEST_F(ManifestFiles, StopsAtTheFirstLocationThatFails) {
  ASSERT_TRUE(write_native_manifest(paths_, manifest_));
  write_file(tmp_ / "cfg/chromium/NativeMessagingHosts", "a plain file");
  EXPECT_EQ(register_native_host_registry(paths_, copy_),
            Result<void>(fail("File exists (os error 17)")));
  EXPECT_TRUE(std::filesystem::exists(locations()[0]));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "cfg/BraveSoftware"));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "cfg/microsoft-edge"));
  EXPECT_EQ(read_file(tmp_ / "cfg/chromium/NativeMessagingHosts"), "a plain file");
}

TEST_F(ManifestFiles, ReportsACopyThatCannotBeReadBeforeLookingForTheBase) {
  const ConfigPaths no_base{MapEnv{}};
  std::filesystem::create_directories(tmp_ / "a-directory");
  write_file(tmp_ / "latin1.json", "caf\xE9");
  struct Case {
    const ConfigPaths& paths;
    std::string copy;
    std::string want;
  };
  const Case cases[] = {
      {paths_, tmp_ / "missing.json", "No such file or directory (os error 2)"},
      {no_base, tmp_ / "missing.json", "No such file or directory (os error 2)"},
      {paths_, tmp_ / "a-directory", "Is a directory (os error 21)"},
      {paths_, tmp_ / "latin1.json", "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy);
    EXPECT_EQ(register_native_host_registry(c.paths, c.copy), Result<void>(fail(c.want)));
  }
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "cfg"));
}

TEST_F(ManifestFiles, NeedsAConfigurationBaseForTheBrowsers) {
  write_file(tmp_ / "copy.json", "{}");
  EXPECT_EQ(register_native_host_registry(ConfigPaths(MapEnv{}), tmp_ / "copy.json"),
            Result<void>(fail("Could not resolve config dir")));
}

TEST_F(ManifestFiles, ReportsADirectoryThatCannotBeCreated) {
  write_file(tmp_ / "cfg", "a plain file");
  EXPECT_EQ(write_native_manifest(paths_, manifest_),
            Result<void>(fail("Not a directory (os error 20)")));
}

}  // namespace
}  // namespace kestrovin
