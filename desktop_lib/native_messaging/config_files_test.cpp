#include "native_messaging/config_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(ConfigFiles, LocateTheDirectoryFromTheRawEnvironment) {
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
    EXPECT_EQ(dirs_config_base(env), c.base);
    EXPECT_EQ(kestrovin_config_dir(env), c.dir);
    EXPECT_EQ(native_manifest_path(env), c.dir + "/native-host-manifest.json");
    EXPECT_EQ(desktop_exe_path_file(env), c.dir + "/desktop-exe.path");
  }
}

TEST(ConfigFiles, LocatingCreatesNothing) {
  TempDir tmp;
  const MapEnv env{{"XDG_CONFIG_HOME", tmp / "cfg"}};
  EXPECT_EQ(desktop_exe_path_file(env), tmp / "cfg/kestrovin/desktop-exe.path");
  EXPECT_FALSE(std::filesystem::exists(tmp / "cfg"));
}

TEST(ReadPathFile, TrimsUnicodeWhiteSpaceAtBothEnds) {
  TempDir tmp;
  struct Case {
    std::string content;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/opt/app/desktop\n", "/opt/app/desktop"},
      {"/opt/app/desktop\r\n", "/opt/app/desktop"},
      {"\t\t/opt/app/desktop", "/opt/app/desktop"},
      {"/opt/app/desktop\xC2\xA0", "/opt/app/desktop"},        // U+00A0
      {"\xE3\x80\x80/opt/my app\xE3\x80\x80", "/opt/my app"},  // U+3000, interior space kept
      {"/opt/a\n/opt/b\n", "/opt/a\n/opt/b"},                  // interior line break kept
      {"\xEF\xBB\xBF/opt/app\n", "\xEF\xBB\xBF/opt/app"},      // a BOM is not white space
      {"~/app # not a comment", "~/app # not a comment"},
      {"", std::nullopt},
      {"  \n\r\n \t", std::nullopt},
      {"/opt/app\xFF", std::nullopt},  // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(tmp / "desktop-exe.path", c.content);
    EXPECT_EQ(read_path_file(tmp / "desktop-exe.path"), c.want);
  }
}

TEST(ReadPathFile, IsAbsentWhenThereIsNoFileToRead) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "a-directory");
  EXPECT_EQ(read_path_file(tmp / "missing.path"), std::nullopt);
  EXPECT_EQ(read_path_file(tmp / "a-directory"), std::nullopt);
}

}  // namespace
}  // namespace kestrovin
