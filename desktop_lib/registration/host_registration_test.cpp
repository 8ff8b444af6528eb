#include "registration/host_registration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "registration/extension_registration.h"
#include "registration/native_manifest.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";
constexpr std::string_view kOtherId = "ponmlkjihgfedcbaponmlkjihgfedcba";
const std::string kOrigin = "chrome-extension://" + std::string(kId) + "/";
const std::string kOtherOrigin = "chrome-extension://" + std::string(kOtherId) + "/";

// `command` registered by a program run with `env`, the system under `system_root`.
Result<RegisterOutcome> register_in(const Env& env, const RegisterCommand& command,
                                    std::string system_root = "") {
  return register_host(
      RegistrationContext{.env = env, .paths = ConfigPaths(env), .system_root = system_root},
      command);
}

RegisterCommand command(std::string host_path, std::string_view id,
                        BrowserFamily family = BrowserFamily::kChromium) {
  return RegisterCommand{.host_path = std::move(host_path),
                         .extension_id = std::string(id),
                         .family = family,
                         .browsers = {},
                         .dirs = {}};
}

std::string in(const std::string& dir) {
  return dir + "/NativeMessagingHosts/com.kestrovin.bridge.json";
}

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
    const Result<RegisterOutcome> done = register_in(env, command(c.given, kId), tmp / "root");
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(done->host_path, c.recorded);
    EXPECT_EQ(done->registered, kOrigin);
    EXPECT_EQ(done->written,
              (std::vector<std::string>{tmp / "cfg/kestrovin/native-host-manifest.json",
                                        in(tmp / "cfg/google-chrome"), in(tmp / "cfg/chromium"),
                                        in(tmp / "cfg/BraveSoftware/Brave-Browser"),
                                        in(tmp / "cfg/microsoft-edge")}));
    EXPECT_EQ(read_file(tmp / "cfg/kestrovin/native-host-exe.path"), c.recorded + "\n");
    const std::string copy = read_file(tmp / "cfg/kestrovin/native-host-manifest.json");
    const Result<NativeManifest> manifest = read_native_manifest(copy);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(manifest->path, c.recorded);
    EXPECT_EQ(manifest->allowed_origins, std::vector<std::string>{kOrigin});
    EXPECT_EQ(read_file(in(tmp / "cfg/chromium")), copy);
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
    const Result<RegisterOutcome> done =
        register_in(MapEnv{{"HOME", tmp.path()}}, command(c.host_path, c.id));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), c.error);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

// What the command line refuses, a caller of the library may still pass.
TEST(RegisterHost, RefusesABrowserKeyThatIsNotOneOfTheIdsFamily) {
  struct Case {
    std::string key;
    std::string_view error;
  };
  const Case cases[] = {
      {"netscape",
       "unknown browser: netscape (known: chrome, chromium, brave, edge, chrome-beta, "
       "chrome-dev, chrome-canary, chrome-for-testing, brave-beta, brave-nightly, "
       "vivaldi, vivaldi-snapshot, firefox, chrome-flatpak, chromium-flatpak, brave-flatpak, "
       "edge-flatpak, vivaldi-flatpak, ungoogled-chromium-flatpak, firefox-flatpak)"},
      {"firefox", "firefox takes a Firefox add-on id, not a Chromium extension id"},
      {"firefox-flatpak", "firefox-flatpak takes a Firefox add-on id, not a Chromium extension id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TempDir tmp;
    RegisterCommand named = command("/opt/host", kId);
    named.browsers = {c.key};
    const Result<RegisterOutcome> done = register_in(MapEnv{{"HOME", tmp.path()}}, named);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), c.error);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

TEST(RegisterHost, FailsWithTheRegistrationsOwnError) {
  TempDir tmp;
  write_file(tmp / "kestrovin/native-host-manifest.json", "{}");
  const Result<RegisterOutcome> done =
      register_in(MapEnv{{"XDG_CONFIG_HOME", tmp.path()}}, command("/opt/host", kId));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "missing field `name` at line 1 column 2");
  // The host path is recorded first, as an installer would have written it.
  EXPECT_EQ(read_file(tmp / "kestrovin/native-host-exe.path"), "/opt/host\n");
  EXPECT_EQ(read_file(tmp / "kestrovin/native-host-manifest.json"), "{}");
}

TEST(RegisterHost, SaysWhereTheHostPathCouldNotBeWritten) {
  TempDir tmp;
  write_file(tmp / "kestrovin", "a file where the directory belongs");
  const Result<RegisterOutcome> done =
      register_in(MapEnv{{"XDG_CONFIG_HOME", tmp.path()}}, command("/opt/host", kId));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "could not write " + tmp / "kestrovin/native-host-exe.path" +
                              ": File exists (os error 17)");
}

// A user with a configuration base and HOME in a temporary directory, and an empty system.
struct User {
  TempDir tmp;
  std::string cfg = tmp / "cfg";
  std::string home = tmp / "home";
  std::string root = tmp / "root";
  MapEnv env{{"XDG_CONFIG_HOME", cfg}, {"HOME", home}};
  std::string copy() const { return read_file(cfg + "/kestrovin/native-host-manifest.json"); }
  Result<RegisterOutcome> run(RegisterCommand c) const { return register_in(env, c, root); }
};

// Without --browser: the four, and the other browsers of the family that are installed,
// found by a program in /usr/bin or by their own directory.
TEST(RegisterHost, InstallsTheCopyForEveryInstalledBrowser) {
  User user;
  fs::create_directories(user.cfg + "/vivaldi");
  write_file(user.root + "/usr/bin/google-chrome-beta", "#!/bin/sh\n");
  fs::permissions(user.root + "/usr/bin/google-chrome-beta", fs::perms(0755));
  const Result<RegisterOutcome> done = user.run(command("/opt/host", kId));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(
      std::vector(done->written.begin() + 5, done->written.end()),
      (std::vector<std::string>{in(user.cfg + "/google-chrome-beta"), in(user.cfg + "/vivaldi")}));
  for (const std::string& file : done->written) EXPECT_EQ(read_file(file), user.copy()) << file;
  EXPECT_FALSE(fs::exists(user.cfg + "/google-chrome-canary"));
  EXPECT_FALSE(fs::exists(user.home + "/.mozilla"));
}

// --browser names the browsers written; the Kestrovin manifests that stand elsewhere follow
// the copy, and none is made where there is none.
TEST(RegisterHost, WritesTheNamedBrowsersAndKeepsTheOthersUpToDate) {
  User user;
  ASSERT_TRUE(user.run(command("/opt/host", kId)));
  fs::remove(in(user.cfg + "/BraveSoftware/Brave-Browser"));
  RegisterCommand vivaldi = command("/opt/host", kOtherId);
  vivaldi.browsers = {"vivaldi"};
  const Result<RegisterOutcome> done = user.run(vivaldi);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->written,
            (std::vector<std::string>{user.cfg + "/kestrovin/native-host-manifest.json",
                                      in(user.cfg + "/vivaldi")}));
  EXPECT_EQ(done->refreshed,
            (std::vector<std::string>{in(user.cfg + "/google-chrome"), in(user.cfg + "/chromium"),
                                      in(user.cfg + "/microsoft-edge")}));
  const Result<NativeManifest> copy = read_native_manifest(user.copy());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->allowed_origins, (std::vector<std::string>{kOrigin, kOtherOrigin}));
  for (const std::string& file : done->refreshed) EXPECT_EQ(read_file(file), user.copy());
  EXPECT_FALSE(fs::exists(in(user.cfg + "/BraveSoftware/Brave-Browser")));
}

// A directory given by hand is written, recorded, and kept up to date by the host's own
// registration from then on.
TEST(RegisterHost, KeepsADirectoryGivenByHandUpToDate) {
  User user;
  RegisterCommand custom = command("/opt/host", kId);
  custom.dirs = {user.tmp / "profile/NativeMessagingHosts/"};
  ASSERT_TRUE(user.run(custom));
  const std::string file = user.tmp / "profile/NativeMessagingHosts/com.kestrovin.bridge.json";
  EXPECT_EQ(read_file(file), user.copy());
  EXPECT_EQ(read_file(user.cfg + "/kestrovin/manifest-dirs"),
            user.tmp / "profile/NativeMessagingHosts\n");

  ASSERT_TRUE(register_extension_origin(ConfigPaths(user.env), kOtherId));
  EXPECT_NE(user.copy().find(kOtherOrigin), std::string::npos);
  EXPECT_EQ(read_file(file), user.copy());
}

TEST(RegisterHost, AddsAddOnIdsToFirefoxsManifest) {
  User user;
  const Result<RegisterOutcome> first =
      user.run(command("/opt/host", "kv@example.org", BrowserFamily::kFirefox));
  ASSERT_TRUE(first) << first.error();
  const std::string file = user.home + "/.mozilla/native-messaging-hosts/com.kestrovin.bridge.json";
  EXPECT_EQ(first->written, std::vector<std::string>{file});
  EXPECT_EQ(first->registered, "kv@example.org");
  ASSERT_TRUE(user.run(
      command("/opt/new/host", "{12345678-9abc-def0-1234-56789abcdef0}", BrowserFamily::kFirefox)));
  EXPECT_EQ(read_file(file),
            "{\n"
            "  \"name\": \"com.kestrovin.bridge\",\n"
            "  \"description\": \"Kestrovin bridge for browser extensions\",\n"
            "  \"path\": \"/opt/new/host\",\n"
            "  \"type\": \"stdio\",\n"
            "  \"allowed_extensions\": [\n"
            "    \"kv@example.org\",\n"
            "    \"{12345678-9abc-def0-1234-56789abcdef0}\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(read_file(user.cfg + "/kestrovin/native-host-exe.path"), "/opt/new/host\n");
  EXPECT_FALSE(fs::exists(user.cfg + "/kestrovin/native-host-manifest.json"));
  EXPECT_FALSE(fs::exists(user.cfg + "/google-chrome"));
}

// What stands at a Firefox location and is not Kestrovin's manifest is never written over.
TEST(RegisterHost, LeavesAFileThatIsNotAKestrovinManifestAlone) {
  User user;
  const std::string file = user.home + "/.mozilla/native-messaging-hosts/com.kestrovin.bridge.json";
  const std::string others = R"({"name":"org.example.other"})";
  write_file(file, others);
  const Result<RegisterOutcome> done =
      user.run(command("/opt/host", "kv@example.org", BrowserFamily::kFirefox));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            file + " is not a Firefox manifest: missing field `description` at line 1 column 28");
  EXPECT_EQ(read_file(file), others);
}

// System-wide, under a root of the test's own: each browser's system directory once (Chrome
// and Brave share one), each manifest its own record; nothing of the user's is written.
TEST(RegisterHost, WritesTheSystemWideManifestsForRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "--system needs root";
  User user;
  RegisterCommand system = command("/usr/bin/kestrovin-native-host", kId);
  system.scope = Scope::kSystem;
  const Result<RegisterOutcome> done = user.run(system);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->written,
            (std::vector<std::string>{
                user.root + "/etc/opt/chrome/native-messaging-hosts/com.kestrovin.bridge.json",
                user.root + "/etc/chromium/native-messaging-hosts/com.kestrovin.bridge.json",
                user.root + "/etc/opt/edge/native-messaging-hosts/com.kestrovin.bridge.json"}));
  const NativeManifest want{std::string(kHostName),
                            std::string(kHostDescription),
                            "/usr/bin/kestrovin-native-host",
                            "stdio",
                            {kOrigin}};
  for (const std::string& file : done->written) {
    EXPECT_EQ(read_file(file), native_manifest_text(want)) << file;
  }
  EXPECT_FALSE(fs::exists(user.cfg));
}

}  // namespace
}  // namespace kestrovin
