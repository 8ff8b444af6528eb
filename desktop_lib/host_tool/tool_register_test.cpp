#include "host_tool/tool_register.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "registration/native_manifest.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";

TEST(RegisterHost, RecordsTheAbsoluteHostPathThenRegisters) {
  struct Case {
    std::string given;
    std::string recorded;
  };
  TempDir tmp;
  const std::string cwd = fs::current_path().string();
  const Case cases[] = {
      {tmp / "bin/../bin/kestrovin-native-host", tmp / "bin/kestrovin-native-host"},
      {"opt/./kestrovin-native-host", cwd + "/opt/kestrovin-native-host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const MapEnv env{{"XDG_CONFIG_HOME", tmp / "cfg"}};
    const Result<std::string> recorded = register_host(env, c.given, " " + std::string(kId));
    ASSERT_TRUE(recorded.has_value()) << recorded.error();
    EXPECT_EQ(*recorded, c.recorded);
    EXPECT_EQ(read_file(tmp / "cfg/kestrovin/native-host-exe.path"), c.recorded + "\n");
    const std::string copy = read_file(tmp / "cfg/kestrovin/native-host-manifest.json");
    const Result<NativeManifest> manifest = read_native_manifest(copy);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(manifest->path, c.recorded);
    EXPECT_EQ(manifest->allowed_origins,
              std::vector<std::string>{"chrome-extension://" + std::string(kId) + "/"});
    EXPECT_EQ(read_file(tmp / "cfg/chromium/NativeMessagingHosts/com.kestrovin.bridge.json"), copy);
  }
}

TEST(RegisterHost, WritesNothingForAnInvalidIdOrHostPath) {
  struct Case {
    std::string host_path;
    std::string id;
    std::string_view error;
  };
  const Case cases[] = {
      {"/opt/host", "abcdefghijklmnopabcdefghijklmnoq", "Invalid Chromium extension id"},
      {"/opt/host", "", "Invalid Chromium extension id"},
      {"", std::string(kId), "host path is empty"},
      {" /opt/host", std::string(kId), "host path begins or ends with white space"},
      {"/opt/host\n", std::string(kId), "host path begins or ends with white space"},
      {"/opt/h\xFFst", std::string(kId), "host path is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempDir tmp;
    const Result<std::string> recorded =
        register_host(MapEnv{{"HOME", tmp.path()}}, c.host_path, c.id);
    ASSERT_FALSE(recorded.has_value());
    EXPECT_EQ(recorded.error(), c.error);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

TEST(RegisterHost, FailsWithTheRegistrationsOwnError) {
  TempDir tmp;
  write_file(tmp / "kestrovin/native-host-manifest.json", "{}");
  const Result<std::string> recorded =
      register_host(MapEnv{{"XDG_CONFIG_HOME", tmp.path()}}, "/opt/host", kId);
  ASSERT_FALSE(recorded.has_value());
  EXPECT_EQ(recorded.error(), "missing field `name` at line 1 column 2");
  // The host path is recorded first, as an installer would have written it.
  EXPECT_EQ(read_file(tmp / "kestrovin/native-host-exe.path"), "/opt/host\n");
  EXPECT_EQ(read_file(tmp / "kestrovin/native-host-manifest.json"), "{}");
}

TEST(RegisterHost, SaysWhereTheHostPathCouldNotBeWritten) {
  TempDir tmp;
  write_file(tmp / "kestrovin", "a file where the directory belongs");
  const Result<std::string> recorded =
      register_host(MapEnv{{"XDG_CONFIG_HOME", tmp.path()}}, "/opt/host", kId);
  ASSERT_FALSE(recorded.has_value());
  EXPECT_EQ(recorded.error(), "could not write " + tmp / "kestrovin/native-host-exe.path" +
                                  ": File exists (os error 17)");
}

}  // namespace
}  // namespace kestrovin
