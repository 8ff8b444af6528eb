// Browsers installed as Flatpaks, through the real tool and host: each reads its manifest in
// its own directory and starts the host through a wrapper there; registering writes both,
// says what the browser still lacks and grants it only when asked; the host keeps both up to
// date; unregistering removes only what is Kestrovin's. The sandbox itself: e2e/flatpak.
#include <gtest/gtest.h>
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
using testing::write_file;

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";
constexpr std::string_view kOtherId = "ponmlkjihgfedcbaponmlkjihgfedcba";
constexpr std::string_view kAddOn = "kestrovin-test@kestrovin.example";

// What the tool writes, spelt out here so that a change of it shows.
std::string wrapper_text(const std::string& host) {
  std::string quoted;
  for (const char c : host) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "#!/bin/sh\n"
         "# Written by kestrovin-host-tool. The browser in this Flatpak starts it in place of "
         "the\n"
         "# Kestrovin native host, which the session's Flatpak service then starts outside the\n"
         "# sandbox; the browser needs permission to talk to org.freedesktop.Flatpak for that.\n"
         "exec flatpak-spawn --host --watch-bus --directory=/ '" +
         quoted + "' \"$@\"\n";
}

std::string not_allowed(std::string_view name, std::string_view id) {
  const std::string n(name);
  const std::string i(id);
  return "kestrovin-host-tool: warning: " + n + " cannot start the host yet: " + i +
         " may not talk to org.freedesktop.Flatpak, through which its wrapper starts the host "
         "outside the sandbox. To let it, run: flatpak override --user "
         "--talk-name=org.freedesktop.Flatpak " +
         i + " (or register again with --grant-flatpak-spawn). Granting it lets " + n +
         " run any program outside its sandbox, as you, not only the host.\n";
}

struct FlatpakUser : testing::User {
  std::string copy_path = config("kestrovin/native-host-manifest.json");

  std::string app(std::string_view id) const { return home + "/.var/app/" + std::string(id); }
  std::string chromium_manifest() const {
    return app("org.chromium.Chromium") +
           "/config/chromium/NativeMessagingHosts/com.kestrovin.bridge.json";
  }
  std::string firefox_manifest() const {
    return app("org.mozilla.firefox") +
           "/.mozilla/native-messaging-hosts/com.kestrovin.bridge.json";
  }
  std::string wrapper(std::string_view id) const {
    return app(id) + "/data/kestrovin/kestrovin-native-host";
  }
  // The app `id` installed in this user's Flatpak installation, as Flathub ships browsers:
  // without permission to talk to org.freedesktop.Flatpak.
  void install(std::string_view id) const {
    const std::string app_id(id);
    write_file(home + "/.local/share/flatpak/app/" + app_id + "/current/active/metadata",
               "[Application]\nname=" + app_id + "\n\n[Context]\nshared=network;ipc;\n");
  }
  ToolRun registered(std::vector<std::string> args) const {
    std::vector<std::string> full = {"register", "--host-path", KV_HOST_BINARY};
    full.insert(full.end(), args.begin(), args.end());
    ToolRun run = this->run(full);
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
  }
};

// The copy's manifest text with `path` in place of the host path.
std::string with_path(const std::string& copy, const std::string& host, const std::string& path) {
  std::string text = copy;
  const std::string quoted = "\"path\": \"" + host + "\"";
  return text.replace(text.find(quoted), quoted.size(), "\"path\": \"" + path + "\"");
}

TEST(FlatpakBrowsers, AnInstalledOneIsRegisteredThroughItsWrapper) {
  FlatpakUser user;
  user.install("org.chromium.Chromium");
  const ToolRun run = user.registered({std::string(kId)});
  EXPECT_NE(run.out.find("  " + user.chromium_manifest() + "\n  " +
                         user.wrapper("org.chromium.Chromium") + "\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find(not_allowed("Chromium (Flatpak)", "org.chromium.Chromium")),
            std::string::npos)
      << run.err;
  // Only installed Flatpaks are registered by default.
  EXPECT_FALSE(fs::exists(user.app("com.brave.Browser")));

  const std::string wrapper = user.wrapper("org.chromium.Chromium");
  EXPECT_EQ(read_file(wrapper), wrapper_text(KV_HOST_BINARY));
  EXPECT_EQ(testing::mode_of(wrapper), 0755u);
  EXPECT_EQ(read_file(user.chromium_manifest()),
            with_path(read_file(user.copy_path), KV_HOST_BINARY, wrapper));

  user.install("org.mozilla.firefox");
  user.registered({std::string(kAddOn)});
  EXPECT_EQ(read_file(user.firefox_manifest()),
            "{\n  \"name\": \"com.kestrovin.bridge\",\n  \"description\": \"Kestrovin bridge for "
            "browser extensions\",\n  \"path\": \"" +
                user.wrapper("org.mozilla.firefox") +
                "\",\n  \"type\": \"stdio\",\n  \"allowed_extensions\": [\n    \"" +
                std::string(kAddOn) + "\"\n  ]\n}");
  EXPECT_EQ(read_file(user.wrapper("org.mozilla.firefox")), wrapper_text(KV_HOST_BINARY));

  const ToolRun browsers = user.run({"browsers"});
  EXPECT_NE(
      browsers.out.find("\nchromium-flatpak           installed     registered     "
                        "Chromium (Flatpak): " +
                        user.chromium_manifest() + " (flatpak-spawn permission: not granted)\n"),
      std::string::npos)
      << browsers.out;
  EXPECT_NE(browsers.out.find("\nbrave-flatpak              not installed not registered "
                              "Brave (Flatpak): " +
                              user.app("com.brave.Browser") +
                              "/config/BraveSoftware/Brave-Browser/NativeMessagingHosts/"
                              "com.kestrovin.bridge.json\n"),
            std::string::npos)
      << browsers.out;
  const ToolRun json = user.run({"browsers", "--json"});
  EXPECT_NE(json.out.find(
                R"j("name":"Firefox (Flatpak)","permission":"not granted","state":"registered"})j"),
            std::string::npos)
      << json.out;
}

// The extension's own registration keeps a Flatpak's manifest naming its wrapper, and the
// wrapper starting the host that the desktop application registered last.
TEST(FlatpakBrowsers, TheHostKeepsTheWrapperAndPointsItAtTheRegisteredHost) {
  FlatpakUser user;
  user.registered(
      {"--browser", "chromium-flatpak", "--browser", "brave-flatpak", std::string(kId)});
  // Someone else's program where Brave's wrapper was: never written over.
  const std::string foreign = user.wrapper("com.brave.Browser");
  write_file(foreign, "#!/bin/sh\nexec my-own-host \"$@\"\n");
  const std::string moved = user.tmp / "opt/kestrovin's host";
  write_file(user.config("kestrovin/native-host-exe.path"), moved + "\n");
  const std::string request =
      R"({"id":1,"action":"registerExtension","extension_id":")" + std::string(kOtherId) + "\"}";
  const testing::HostRun run = testing::run_host(testing::frame(request), user.env);
  EXPECT_EQ(testing::unframe(run.out),
            std::vector<std::string>{R"({"id":1,"ok":true,"data":{"registered":true}})"});

  const std::string wrapper = user.wrapper("org.chromium.Chromium");
  const std::string copy = read_file(user.copy_path);
  EXPECT_NE(copy.find(std::string(kOtherId)), std::string::npos);
  EXPECT_EQ(read_file(user.chromium_manifest()), with_path(copy, moved, wrapper));
  EXPECT_EQ(read_file(wrapper), wrapper_text(moved));
  EXPECT_EQ(read_file(foreign), "#!/bin/sh\nexec my-own-host \"$@\"\n");
  // None is made for a Flatpak that was not registered.
  EXPECT_FALSE(fs::exists(user.app("com.google.Chrome")));
}

TEST(FlatpakBrowsers, UnregisteringRemovesOnlyKestrovinsManifestsAndWrappers) {
  FlatpakUser user;
  user.registered({"--browser", "chromium-flatpak", std::string(kId)});
  user.registered({"--browser", "chromium-flatpak", std::string(kOtherId)});
  user.registered({"--browser", "firefox-flatpak", std::string(kAddOn)});

  const ToolRun one = user.run({"unregister", std::string(kId)});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(
      read_file(user.chromium_manifest()),
      with_path(read_file(user.copy_path), KV_HOST_BINARY, user.wrapper("org.chromium.Chromium")));
  EXPECT_EQ(read_file(user.chromium_manifest()).find(std::string(kId)), std::string::npos);

  // A Kestrovin manifest whose wrapper is someone else's program.
  const std::string foreign = user.wrapper("com.brave.Browser");
  write_file(foreign, "#!/bin/sh\nexec my-own-host \"$@\"\n");
  write_file(
      user.app("com.brave.Browser") +
          "/config/BraveSoftware/Brave-Browser/NativeMessagingHosts/com.kestrovin.bridge.json",
      read_file(user.chromium_manifest()));

  const ToolRun all = user.run({"unregister", "--all"});
  EXPECT_EQ(all.status, 0) << all.err;
  for (const std::string& gone : {user.chromium_manifest(), user.wrapper("org.chromium.Chromium"),
                                  user.firefox_manifest(), user.wrapper("org.mozilla.firefox")}) {
    EXPECT_NE(all.out.find("removed " + gone + "\n"), std::string::npos) << gone << all.out;
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  EXPECT_NE(all.out.find("left " + foreign + ": not a Kestrovin wrapper\n"), std::string::npos)
      << all.out;
  EXPECT_EQ(read_file(foreign), "#!/bin/sh\nexec my-own-host \"$@\"\n");
}

TEST(FlatpakBrowsers, ThePermissionIsGrantedOnlyWhenAsked) {
  FlatpakUser user;
  user.install("org.chromium.Chromium");
  const std::string overrides = user.home + "/.local/share/flatpak/overrides";
  user.registered({std::string(kId)});
  EXPECT_FALSE(fs::exists(overrides));

  // A flatpak that fails: the registration stands, the grant fails and says why.
  const std::string bin = user.tmp / "bin";
  write_file(bin + "/flatpak", "#!/bin/sh\nexit 3\n");
  fs::permissions(bin + "/flatpak", fs::perms(0755));
  user.env.push_back("PATH=" + bin + ":/bin");
  const ToolRun failing = user.run(
      {"register", "--host-path", KV_HOST_BINARY, "--grant-flatpak-spawn", std::string(kId)});
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(failing.err,
            "kestrovin-host-tool: could not grant org.chromium.Chromium permission to talk to "
            "org.freedesktop.Flatpak: flatpak exited with status 3\n" +
                not_allowed("Chromium (Flatpak)", "org.chromium.Chromium"));
  EXPECT_FALSE(fs::exists(overrides));

  if (::access("/usr/bin/flatpak", X_OK) != 0) GTEST_SKIP() << "needs flatpak in /usr/bin";
  user.env.back() = "PATH=/usr/bin:/bin";
  const ToolRun granted = user.run(
      {"register", "--host-path", KV_HOST_BINARY, "--grant-flatpak-spawn", std::string(kId)});
  EXPECT_EQ(granted.status, 0) << granted.err;
  EXPECT_NE(granted.out.find("granted org.chromium.Chromium permission to talk to "
                             "org.freedesktop.Flatpak (flatpak override --user "
                             "--talk-name=org.freedesktop.Flatpak org.chromium.Chromium): Chromium "
                             "(Flatpak) may now run any program outside its sandbox, as you\n"),
            std::string::npos)
      << granted.out;
  EXPECT_EQ(granted.err.find("warning"), std::string::npos) << granted.err;
  EXPECT_EQ(read_file(overrides + "/org.chromium.Chromium"),
            "[Session Bus Policy]\norg.freedesktop.Flatpak=talk\n");
  EXPECT_NE(user.run({"browsers"}).out.find("(flatpak-spawn permission: granted)\n"),
            std::string::npos);
}

TEST(FlatpakBrowsers, AreNeverRegisteredSystemWide) {
  FlatpakUser user;
  const ToolRun run = user.run({"register", "--system", "--host-path", "/usr/bin/h", "--browser",
                                "chromium-flatpak", std::string(kId)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "kestrovin-host-tool: chromium-flatpak reads manifests only inside its sandbox, in "
            "each user's home: register it without --system\n");
  EXPECT_TRUE(fs::is_empty(user.tmp / "root"));
}

}  // namespace
}  // namespace kestrovin
