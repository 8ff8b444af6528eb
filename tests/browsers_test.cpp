// Every browser a user runs, through the real tool and host: the table's other browsers,
// Firefox, directories given by hand, what `browsers` reports, what unregistering covers,
// and what the host keeps up to date.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/host_process.h"
#include "testing/temp_home.h"
#include "tool_user.h"

namespace kestrovin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ToolRun;
using testing::User;
using testing::write_file;

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";
constexpr std::string_view kOtherId = "ponmlkjihgfedcbaponmlkjihgfedcba";
constexpr std::string_view kAddOn = "kestrovin-test@kestrovin.example";

std::string manifest_in(const std::string& dir) { return dir + "/com.kestrovin.bridge.json"; }

struct BrowsersUser : User {
  std::string firefox = manifest_in(home + "/.mozilla/native-messaging-hosts");
  std::string vivaldi = manifest_in(config("vivaldi/NativeMessagingHosts"));
  std::string custom_dir = tmp / "profiles/work/NativeMessagingHosts";
  std::string custom = manifest_in(custom_dir);
  std::string copy_path = config("kestrovin/native-host-manifest.json");

  ToolRun registered(std::vector<std::string> args) const {
    std::vector<std::string> full = {"register", "--host-path", KV_HOST_BINARY};
    full.insert(full.end(), args.begin(), args.end());
    ToolRun run = this->run(full);
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
  }
};

TEST(Browsers, ReportsEachBrowsersStateForThisUser) {
  BrowsersUser user;
  fs::create_directories(user.config("vivaldi"));  // installed: its own directory is there
  user.registered({std::string(kId)});
  user.registered({std::string(kAddOn)});
  const std::string first_copy = read_file(user.copy_path);
  user.registered({"--browser", "chromium", std::string(kOtherId)});
  // A manifest put there by hand before the copy changed.
  write_file(manifest_in(user.config("google-chrome-beta/NativeMessagingHosts")), first_copy);

  const ToolRun browsers = user.run({"browsers"});
  EXPECT_EQ(browsers.status, 0) << browsers.err;
  const auto line = [&](std::string_view key) {
    const std::size_t at = browsers.out.find("\n" + std::string(key) + " ");
    return at == std::string::npos
               ? std::string("(none)")
               : browsers.out.substr(at + 1, browsers.out.find('\n', at + 1) - at - 1);
  };
  EXPECT_EQ(line("chrome-beta"),
            "chrome-beta        installed     out of date    Google Chrome Beta: " +
                manifest_in(user.config("google-chrome-beta/NativeMessagingHosts")));
  EXPECT_EQ(line("vivaldi"),
            "vivaldi            installed     registered     Vivaldi: " + user.vivaldi);
  EXPECT_EQ(line("chrome-canary"),
            "chrome-canary      not installed not registered Google Chrome Canary: " +
                manifest_in(user.config("google-chrome-canary/NativeMessagingHosts")));
  EXPECT_EQ(line("firefox"),
            "firefox            installed     registered     Firefox: " + user.firefox);

  const ToolRun json = user.run({"browsers", "--json"});
  EXPECT_NE(json.out.find(R"({"family":"firefox","installed":true,"key":"firefox","manifest":")" +
                          user.firefox + R"(","name":"Firefox","state":"registered"})"),
            std::string::npos)
      << json.out;
}

// The host's own registration rewrites the manifests the tool put elsewhere, and makes none
// where there is none.
TEST(Browsers, TheHostKeepsWhatTheToolRegisteredUpToDate) {
  BrowsersUser user;
  user.registered({"--browser", "vivaldi", "--dir", user.custom_dir, std::string(kId)});
  const std::string request =
      R"({"id":1,"action":"registerExtension","extension_id":")" + std::string(kOtherId) + "\"}";
  const testing::HostRun run = testing::run_host(testing::frame(request), user.env);
  EXPECT_EQ(testing::unframe(run.out),
            std::vector<std::string>{R"({"id":1,"ok":true,"data":{"registered":true}})"});
  const std::string copy = read_file(user.copy_path);
  EXPECT_NE(copy.find(std::string(kOtherId)), std::string::npos);
  EXPECT_EQ(read_file(user.vivaldi), copy);
  EXPECT_EQ(read_file(user.custom), copy);
  EXPECT_FALSE(fs::exists(user.config("google-chrome-beta")));
}

TEST(Browsers, UnregisteringCoversEveryBrowserAndDirectory) {
  BrowsersUser user;
  user.registered({"--browser", "vivaldi", "--dir", user.custom_dir, std::string(kId)});
  user.registered({std::string(kOtherId)});
  user.registered({std::string(kAddOn)});
  const std::string firefox_dir = user.tmp / "firefox-elsewhere";
  user.registered({"--dir", firefox_dir, "other@kestrovin.example"});
  const std::string foreign = manifest_in(user.config("google-chrome-beta/NativeMessagingHosts"));
  write_file(foreign, R"({"name":"org.example.other"})");

  const ToolRun chromium = user.run({"unregister", std::string(kId)});
  EXPECT_EQ(chromium.status, 0) << chromium.err;
  EXPECT_NE(chromium.out.find("  " + user.vivaldi + "\n"), std::string::npos) << chromium.out;
  EXPECT_EQ(read_file(user.vivaldi), read_file(user.copy_path));
  EXPECT_EQ(read_file(user.vivaldi).find(std::string(kId)), std::string::npos);

  const ToolRun firefox = user.run({"unregister", std::string(kAddOn)});
  EXPECT_EQ(firefox.out, "unregistered " + std::string(kAddOn) + "\n  " + user.firefox + "\n");
  EXPECT_EQ(read_file(user.firefox).find(std::string(kAddOn)), std::string::npos);
  EXPECT_EQ(user.run({"unregister", std::string(kAddOn)}).out,
            std::string(kAddOn) + " is not registered: no file changed\n");

  const ToolRun all = user.run({"unregister", "--all"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("removed " + user.vivaldi + "\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("removed " + user.firefox + "\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("left " + foreign + ": not a Kestrovin manifest\n"), std::string::npos)
      << all.out;
  for (const std::string& gone :
       {user.vivaldi, user.firefox, user.copy_path, user.config("kestrovin/manifest-dirs")}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  EXPECT_FALSE(fs::exists(user.custom));
  EXPECT_FALSE(fs::exists(manifest_in(firefox_dir)));
  EXPECT_EQ(read_file(foreign), R"({"name":"org.example.other"})");
}

TEST(Browsers, OnlyRootWritesTheSystemWideDirectories) {
  BrowsersUser user;
  const std::string tool = user.tmp / "tool-as-nobody";
  if (!testing::write_unprivileged_host(tool, KV_TOOL_BINARY)) {
    GTEST_SKIP() << "needs root and setpriv to run the tool as another user";
  }
  ASSERT_EQ(::chmod(user.tmp.path().c_str(), 0755), 0);
  const ToolRun run = testing::run_tool(
      {"register", "--system", "--host-path", "/usr/bin/h", std::string(kId)}, user.env, "/", tool);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "kestrovin-host-tool: --system writes the system-wide directories, which only root may "
            "do: run it with sudo\n");
  EXPECT_TRUE(fs::is_empty(user.tmp / "root"));
}

}  // namespace
}  // namespace kestrovin
