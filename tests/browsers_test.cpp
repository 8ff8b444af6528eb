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
            "chrome-beta                installed     out of date    Google Chrome Beta: " +
                manifest_in(user.config("google-chrome-beta/NativeMessagingHosts")));
  EXPECT_EQ(line("vivaldi"),
            "vivaldi                    installed     registered     Vivaldi: " + user.vivaldi);
  EXPECT_EQ(line("chrome-canary"),
            "chrome-canary              not installed not registered Google Chrome Canary: " +
                manifest_in(user.config("google-chrome-canary/NativeMessagingHosts")));
  EXPECT_EQ(line("firefox"),
            "firefox                    installed     registered     Firefox: " + user.firefox);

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

// Root's umask decides nothing: every user's browser reads the system-wide manifests, and
// no user but root may change them, whether root's run makes them or rewrites them.
TEST(Browsers, SystemWideFilesAreOpenToEveryUserWhateverRootsUmask) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write the system-wide directories";
  for (const mode_t umask : {mode_t{0000}, mode_t{0077}}) {
    SCOPED_TRACE(umask);
    BrowsersUser user;
    const std::string root = user.tmp / "root";
    const mode_t old_umask = ::umask(umask);
    user.registered({"--system", std::string(kId)});
    user.registered({"--system", "--dir", root + "/usr/lib64/mozilla/native-messaging-hosts",
                     std::string(kAddOn)});
    // As an earlier run left it; unregistering rewrites it.
    const std::string chromium = manifest_in(root + "/etc/chromium/native-messaging-hosts");
    ASSERT_EQ(::chmod(chromium.c_str(), 0600), 0);
    EXPECT_EQ(user.run({"unregister", "--system", std::string(kId)}).status, 0);
    ::umask(old_umask);
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
      const bool directory = entry.is_directory();
      files += directory ? 0 : 1;
      // The lock of the system's record is root's alone.
      const mode_t want = directory                                     ? 0755u
                          : entry.path().filename() == "kestrovin.lock" ? 0600u
                                                                        : 0644u;
      EXPECT_EQ(testing::mode_of(entry.path()), want) << entry.path();
    }
    // Google Chrome's, Chromium's, Microsoft Edge's, Firefox's and the --dir one; the record
    // of --dir directories and its lock.
    EXPECT_EQ(files, 7u);
  }
}

// What a run under root's umask left behind, seen by the doctor of a user for whom it is
// closed or open to every change.
TEST(Browsers, TheDoctorSaysWhichSystemManifestAUserCannotReadOrAnyUserCanRewrite) {
  BrowsersUser user;
  const std::string tool = user.tmp / "tool-as-nobody";
  if (!testing::write_unprivileged_host(tool, KV_TOOL_BINARY)) {
    GTEST_SKIP() << "needs root and setpriv to run the tool as another user";
  }
  ASSERT_EQ(::chmod(user.tmp.path().c_str(), 0755), 0);
  user.registered({"--system", std::string(kId)});
  user.registered({"--system", std::string(kAddOn)});
  const std::string root = user.tmp / "root";
  const std::string chrome = root + "/etc/opt/chrome";
  const std::string chromium = manifest_in(root + "/etc/chromium/native-messaging-hosts");
  const std::string firefox_dir = root + "/usr/lib/mozilla/native-messaging-hosts";
  ASSERT_EQ(::chmod(chrome.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(chromium.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(manifest_in(firefox_dir).c_str(), 0666), 0);

  const ToolRun doctor = testing::run_tool({"doctor"}, user.env, "/", tool);
  for (const std::string& line : {
           "warning  Google Chrome system manifest: " + chrome +
               " cannot be searched by you (mode 0700): Google Chrome and Brave cannot read a "
               "system-wide manifest in " +
               chrome + "/native-messaging-hosts. Fix: as root, run: chmod a+rx " + chrome + "\n",
           "warning  Chromium system manifest: " + chromium +
               " cannot be read by you (mode 0600): Chromium cannot use it. Fix: as root, run: "
               "chmod a+r " +
               chromium + "\n",
           "problem  Firefox system manifest: " + manifest_in(firefox_dir) +
               " can be rewritten by any user (mode 0666), in " + firefox_dir +
               " (mode 0755): Firefox would start whatever program it named. Fix: as root, run: "
               "chmod go-w " +
               firefox_dir + " " + manifest_in(firefox_dir) + "\n",
       }) {
    EXPECT_NE(doctor.out.find(line), std::string::npos) << line << "\n" << doctor.out;
  }
}

}  // namespace
}  // namespace kestrovin
