#include "base/config_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::TempDir;

TEST(ConfigPaths, KeepsTheTokenRuleBesideTheRawRule) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string dir;
    std::string token_dir;
    std::optional<std::string> non_text_base_variable;
  };
  const Case cases[] = {
      {"/x", "/h", "/x/kestrovin", "/x/kestrovin", std::nullopt},
      {std::nullopt, "/h", "/h/.config/kestrovin", "/h/.config/kestrovin", std::nullopt},
      {"/x/\xFF", "/h", "/x/\xFF/kestrovin", "/h/.config/kestrovin", "XDG_CONFIG_HOME"},
      {"/x/\xFF", "/h/\xFF", "/x/\xFF/kestrovin", "./kestrovin", "XDG_CONFIG_HOME"},
      {"/x", "/h/\xFF", "/x/kestrovin", "/x/kestrovin", std::nullopt},
      {std::nullopt, "/h/\xFF", "/h/\xFF/.config/kestrovin", "./kestrovin", "HOME"},
      {std::nullopt, std::nullopt, ".kestrovin", "./kestrovin", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    MapEnv env;
    if (c.xdg) env.set("XDG_CONFIG_HOME", *c.xdg);
    if (c.home) env.set("HOME", *c.home);
    const ConfigPaths paths(env);
    EXPECT_EQ(paths.dir(), c.dir);
    EXPECT_EQ(paths.token_dir(), c.token_dir);
    EXPECT_EQ(paths.non_text_base_variable(), c.non_text_base_variable);
  }
}

TEST(ConfigPaths, CreatesEachDirectoryOnlyWhenAsked) {
  TempDir tmp;
  const MapEnv env{{"XDG_CONFIG_HOME", tmp / "\xFF"}, {"HOME", tmp / "home"}};
  const ConfigPaths paths(env);
  // Naming every file touches nothing.
  for (const std::string& file :
       {paths.host_manifest_copy(), paths.host_exe_path_file(), paths.desktop_exe_path_file(),
        ConfigPaths::token_file_in(paths.token_dir())}) {
    EXPECT_FALSE(std::filesystem::exists(file)) << file;
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  ASSERT_TRUE(paths.create_token_dir().has_value());
  EXPECT_TRUE(std::filesystem::is_directory(paths.token_dir()));
  EXPECT_FALSE(std::filesystem::exists(paths.dir()));

  ASSERT_TRUE(paths.create_dir().has_value());
  EXPECT_TRUE(std::filesystem::is_directory(paths.dir()));
}

TEST(ConfigPaths, LocateTheDirectoryFromTheRawEnvironment) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> base;
    std::string dir;
  };
  const Case cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg", "/x/cfg/kestrovin"},
      {"/x/cfg/", "/home/u", "/x/cfg/", "/x/cfg/kestrovin"},
      {"", "/home/u", "", "kestrovin"},
      {"rel", std::nullopt, "rel", "rel/kestrovin"},
      {"/x/\xFF\xFE", "/home/u", "/x/\xFF\xFE", "/x/\xFF\xFE/kestrovin"},  // bytes unchanged
      {std::nullopt, "/home/u", "/home/u/.config", "/home/u/.config/kestrovin"},
      {std::nullopt, "/home/u/", "/home/u/.config", "/home/u/.config/kestrovin"},
      {std::nullopt, "", ".config", ".config/kestrovin"},
      {std::nullopt, std::nullopt, std::nullopt, ".kestrovin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    MapEnv env;
    if (c.xdg) env.set("XDG_CONFIG_HOME", *c.xdg);
    if (c.home) env.set("HOME", *c.home);
    const ConfigPaths paths(env);
    EXPECT_EQ(paths.base(), c.base);
    EXPECT_EQ(paths.dir(), c.dir);
    EXPECT_EQ(paths.host_manifest_copy(), c.dir + "/native-host-manifest.json");
    EXPECT_EQ(paths.desktop_exe_path_file(), c.dir + "/desktop-exe.path");
  }
}

}  // namespace
}  // namespace kestrovin
