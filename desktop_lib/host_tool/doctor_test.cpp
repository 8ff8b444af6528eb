#include "host_tool/doctor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "registration/host_registration.h"
#include "registration/registration_context.h"
#include "testing/fake_bridge.h"
#include "testing/other_user_socket.h"
#include "testing/refusing_port.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

namespace fs = std::filesystem;
using testing::FakeBridge;
using testing::FakeResponse;
using testing::read_file;
using testing::RefusingPort;
using testing::TempDir;
using testing::write_file;

using namespace std::string_literals;

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";
constexpr std::string_view kOtherId = "ponmlkjihgfedcbaponmlkjihgfedcba";
constexpr std::string_view kAddOnId = "kestrovin@example.org";

// A FIFO at `path` in place of whatever was there, with no writer.
void make_fifo(const std::string& path) {
  fs::remove(path);
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
}

void write_program(const std::string& path) {
  write_file(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms(0755));
}

// A healthy installation in a temporary home: the host and desktop executables, the
// extension registered through the real registration, a token file, a Desktop bridge
// answering, and an empty directory standing in for the system's root.
struct Installation {
  TempDir tmp;
  FakeBridge bridge;
  RefusingPort refusing;
  MapEnv env;
  std::string home = tmp / "home";
  std::string root = tmp / "root";
  std::string config = home + "/.config/kestrovin";
  std::string host = tmp / "bin/kestrovin-native-host";
  std::string desktop = tmp / "bin/kestrovin-desktop";

  Installation() : env(bridge.env()) {
    fs::create_directories(root);
    write_program(host);
    write_program(desktop);
    bridge.set_fallback(FakeResponse::json(R"({"running":true})"));
    env.set("HOME", home);
    env.set("KESTROVIN_DOCTOR_ROOT", root);
    const Result<RegisterOutcome> registered = register_host(
        registration_context(env),
        RegisterCommand{
            .host_path = host, .extension_id = std::string(kId), .browsers = {}, .dirs = {}});
    EXPECT_TRUE(registered.has_value()) << registered.error();
    write_file(config + "/desktop-exe.path", desktop + "\n");
    write_file(config + "/bridge-token", "a-token-that-is-never-printed\n");
    fs::permissions(config + "/bridge-token", fs::perms(0600));
  }

  // A further registration, as an installer would run it, seeing the system under `root`.
  void register_also(std::string_view id, std::vector<std::string> browsers,
                     std::vector<std::string> dirs = {}) {
    const BrowserFamily family =
        id.find('@') == std::string_view::npos ? BrowserFamily::kChromium : BrowserFamily::kFirefox;
    const Result<RegisterOutcome> registered =
        register_host(registration_context(env), RegisterCommand{.host_path = host,
                                                                 .extension_id = std::string(id),
                                                                 .family = family,
                                                                 .browsers = std::move(browsers),
                                                                 .dirs = std::move(dirs),
                                                                 .scope = Scope::kUser});
    EXPECT_TRUE(registered.has_value()) << registered.error();
  }
  // A process of this user running `cmdline` (its bytes as /proc shows them).
  void run_process(const std::string& pid, const std::string& cmdline) {
    write_file(root + "/proc/" + pid + "/cmdline", cmdline);
  }

  std::string copy() const { return config + "/native-host-manifest.json"; }
  std::string firefox_file() const {
    return home + "/.mozilla/native-messaging-hosts/com.kestrovin.bridge.json";
  }
  std::string browser_file(const std::string& browser_dir) const {
    return home + "/.config/" + browser_dir + "/NativeMessagingHosts/com.kestrovin.bridge.json";
  }
  // Replaces the first `from` in the file at `path` with `to`.
  static void edit_file(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = read_file(path);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    write_file(path, text.replace(at, from.size(), to));
  }
  // This user's Flatpak installation.
  std::string user_flatpaks() const { return home + "/.local/share/flatpak"; }
  // The app `id` installed in the Flatpak installation `installation`, with `permissions`
  // in its metadata.
  static void install_flatpak(const std::string& installation, const std::string& id,
                              const std::string& permissions = "") {
    write_file(installation + "/app/" + id + "/current/active/metadata",
               "[Application]\nname=" + id + "\n\n" + permissions);
  }
  // The version of the Flatpak Firefox installed for this user.
  void set_firefox_version(const std::string& version) const {
    write_file(user_flatpaks() +
                   "/app/org.mozilla.firefox/current/active/files/lib/firefox/application.ini",
               "[App]\nVendor=Mozilla\nName=Firefox\nVersion=" + version + "\n");
  }
  std::string flatpak_wrapper(const std::string& id) const {
    return home + "/.var/app/" + id + "/data/kestrovin/kestrovin-native-host";
  }
  // Edits the host manifest copy and every browser file alike, as a registration would.
  void edit_manifests(const std::string& from, const std::string& to) {
    for (const std::string& file :
         {copy(), browser_file("google-chrome"), browser_file("chromium"),
          browser_file("BraveSoftware/Brave-Browser"), browser_file("microsoft-edge")}) {
      std::string text = read_file(file);
      const std::size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << text;
      write_file(file, text.replace(at, from.size(), to));
    }
  }
};

// True when a line of `text` starts with `prefix` and holds `part`.
bool has_line(const std::string& text, const std::string& prefix, const std::string& part) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(prefix) && line.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(Doctor, FindsNothingWrongWithAHealthyInstallation) {
  Installation installation;
  const std::vector<Finding> findings =
      run_doctor(registration_context(installation.env), {.extension_id = std::string(kId)});
  const std::string text = findings_text(findings);
  for (const Finding& finding : findings) {
    EXPECT_EQ(finding.verdict, Verdict::kOk) << text;
  }
  EXPECT_FALSE(needs_fixing(findings));
  EXPECT_TRUE(text.ends_with("\nall is well\n")) << text;
  EXPECT_EQ(text.find("a-token-that-is-never-printed"), std::string::npos);
  EXPECT_TRUE(has_line(text, "ok       Desktop bridge: ", "answers on 127.0.0.1:")) << text;
  EXPECT_EQ(installation.bridge.requests().size(), 1u);
}

TEST(Doctor, ExplainsEachBrokenSetupWithItsVerdict) {
  struct Case {
    std::string name;
    std::function<void(Installation&)> breaks;
    std::string line;  // the start of the finding's line: verdict and subject
    std::string part;  // what that line must also say
    bool needs_fixing;
    std::string_view asked_id = kId;
  };
  const Case cases[] = {
      {"no configuration base", [](Installation& i) { i.env.unset("HOME"); },
       "problem  configuration directory: ", "neither XDG_CONFIG_HOME nor HOME is set", true},
      {"configuration base not UTF-8",
       [](Installation& i) { i.env.set("XDG_CONFIG_HOME", i.home + "/\xFF"); },
       "problem  configuration directory: ", "XDG_CONFIG_HOME is not valid UTF-8", true},
      {"relative configuration base", [](Installation& i) { i.env.set("XDG_CONFIG_HOME", "cfg"); },
       "problem  configuration directory: ", "cfg/kestrovin is relative", true},
      {"host path file missing",
       [](Installation& i) { fs::remove(i.config + "/native-host-exe.path"); },
       "problem  native-host-exe.path: ", "native-host-exe.path is missing", true},
      {"host path file blank",
       [](Installation& i) { write_file(i.config + "/native-host-exe.path", " \n"); },
       "problem  native-host-exe.path: ", "native-host-exe.path is blank", true},
      {"host path relative",
       [](Installation& i) { write_file(i.config + "/native-host-exe.path", "bin/host"); },
       "problem  native-host-exe.path: ", "bin/host is relative", true},
      {"host path names nothing", [](Installation& i) { fs::remove(i.host); },
       "problem  native-host-exe.path: ", "kestrovin-native-host does not exist", true},
      {"host not executable", [](Installation& i) { fs::permissions(i.host, fs::perms(0644)); },
       "problem  host manifest copy: ",
       "kestrovin-native-host is not executable: the browser cannot start it", true},
      {"host path is a directory",
       [](Installation& i) {
         fs::remove(i.host);
         fs::create_directory(i.host);
       },
       "problem  native-host-exe.path: ", "kestrovin-native-host is a directory", true},
      {"desktop path missing", [](Installation& i) { fs::remove(i.config + "/desktop-exe.path"); },
       "warning  desktop-exe.path: ", "desktop-exe.path is missing", false},
      {"desktop not executable",
       [](Installation& i) { fs::permissions(i.desktop, fs::perms(0600)); },
       "problem  desktop-exe.path: ", "kestrovin-desktop is not executable", true},
      {"token readable by others",
       [](Installation& i) { fs::permissions(i.config + "/bridge-token", fs::perms(0644)); },
       "problem  bridge token: ", "has mode 0644: other users can read it", true},
      {"token blank", [](Installation& i) { write_file(i.config + "/bridge-token", "\n"); },
       "warning  bridge token: ", "holds no token", false},
      {"token missing", [](Installation& i) { fs::remove(i.config + "/bridge-token"); },
       "ok       bridge token: ", "not created yet", false},
      {"lock file a link",
       [](Installation& i) {
         fs::remove(i.config + "/kestrovin.lock");
         fs::create_symlink("/nowhere", i.config + "/kestrovin.lock");
       },
       "warning  lock file: ",
       "/kestrovin.lock is a symbolic link, not a lock file: the next registration replaces it. "
       "Fix: rm /",
       false},
      {"lock file a directory",
       [](Installation& i) {
         fs::remove(i.config + "/kestrovin.lock");
         fs::create_directory(i.config + "/kestrovin.lock");
       },
       "problem  lock file: ",
       "/kestrovin.lock is a directory, not a lock file: registering an extension fails. Fix: "
       "move it away (mv /",
       true},
      {"host log on", [](Installation& i) { write_file(i.config + "/host.log.on", ""); },
       "warning  host log: logging is on: every host that a browser starts appends its requests "
       "to ",
       "/home/.config/kestrovin/host.log. Fix: when support no longer needs it, turn it off "
       "with: kestrovin-host-tool log off",
       false},
      {"copy missing", [](Installation& i) { fs::remove(i.copy()); },
       "problem  host manifest copy: ", "native-host-manifest.json is missing", true},
      {"copy not a manifest",
       [](Installation& i) { write_file(i.copy(), R"({"name":"com.kestrovin.bridge"})"); },
       "problem  host manifest copy: ",
       "is not a valid manifest (missing field `description` at line 1 column 31)", true},
      {"name not the file stem",
       [](Installation& i) {
         i.edit_manifests("\"com.kestrovin.bridge\"", "\"com.kestrovin.Bridge\"");
       },
       "problem  Google Chrome manifest: ", "repeats the host manifest copy", true},
      {"name not the file stem, on the copy",
       [](Installation& i) {
         i.edit_manifests("\"com.kestrovin.bridge\"", "\"com.kestrovin.Bridge\"");
       },
       "problem  host manifest copy: ", "name is \"com.kestrovin.Bridge\", not the file's stem",
       true},
      {"type not stdio", [](Installation& i) { i.edit_manifests("\"stdio\"", "\"socket\""); },
       "problem  host manifest copy: ", "type is \"socket\", not \"stdio\"", true},
      {"manifest path relative",
       [](Installation& i) { i.edit_manifests(i.host, "bin/kestrovin-native-host"); },
       "problem  host manifest copy: ", "path bin/kestrovin-native-host is relative", true},
      {"manifest path not the host path",
       [](Installation& i) { i.edit_manifests(i.host, i.desktop); },
       "problem  Chromium manifest: ", "repeats the host manifest copy", true},
      {"manifest path not the host path, on the copy",
       [](Installation& i) { i.edit_manifests(i.host, i.desktop); },
       "problem  host manifest copy: ", "kestrovin-desktop is not the host path", true},
      {"origin without its slash",
       [](Installation& i) { i.edit_manifests(std::string(kId) + "/", std::string(kId)); },
       "problem  host manifest copy: ",
       "\"chrome-extension://abcdefghijklmnopabcdefghijklmnop\" lacks the trailing \"/\"", true},
      {"origin in upper case",
       [](Installation& i) { i.edit_manifests("abcdefghijklmnop/", "ABCDEFGHIJKLMNOP/"); },
       "problem  host manifest copy: ", "has upper-case letters", true},
      {"origin with a wildcard", [](Installation& i) { i.edit_manifests(std::string(kId), "*"); },
       "problem  host manifest copy: ",
       "\"chrome-extension://*/\" is not chrome-extension://<32 letters a-p>/", true},
      {"no origin",
       [](Installation& i) {
         i.edit_manifests("[\n    \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"\n  ]",
                          "[]");
       },
       "problem  host manifest copy: ", "allows no extension", true},
      {"extension not listed", [](Installation&) {}, "problem  host manifest copy: ",
       "does not allow chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/: the browser answers "
       "\"Access to the specified native messaging host is forbidden.\"",
       true, kOtherId},
      {"browser manifest missing", [](Installation& i) { fs::remove(i.browser_file("chromium")); },
       "problem  Chromium manifest: ",
       "is missing: Chromium answers \"Specified native messaging host not found.\"", true},
      {"browser manifest edited",
       [](Installation& i) {
         write_file(i.browser_file("microsoft-edge"), read_file(i.copy()) + "\n");
       },
       "problem  Microsoft Edge manifest: ",
       "differs from the host manifest copy, and Microsoft Edge reads this one", true},
      {"browser manifest a directory",
       [](Installation& i) {
         fs::remove(i.browser_file("BraveSoftware/Brave-Browser"));
         fs::create_directory(i.browser_file("BraveSoftware/Brave-Browser"));
       },
       "problem  Brave manifest: ", "com.kestrovin.bridge.json is not a regular file", true},
      {"system manifest",
       [](Installation& i) {
         write_file(i.root + "/etc/opt/chrome/native-messaging-hosts/com.kestrovin.bridge.json",
                    "{}");
       },
       "warning  Google Chrome system manifest: ",
       "also defines com.kestrovin.bridge: Google Chrome and Brave use it whenever the per-user "
       "manifest cannot be used",
       false},
      {"firefox system manifest of another host path",
       [](Installation& i) {
         write_file(i.root + "/usr/lib/mozilla/native-messaging-hosts/com.kestrovin.bridge.json",
                    "{}");
       },
       "warning  Firefox system manifest: ",
       "also defines com.kestrovin.bridge, not as a Firefox manifest of this host: Firefox uses "
       "it wherever the per-user directory holds none",
       false},
      {"policy without per-user hosts",
       [](Installation& i) {
         write_file(i.root + "/etc/chromium/policies/managed/corp.json",
                    R"({"NativeMessagingUserLevelHosts":false})");
       },
       "problem  Chromium policy: ", "corp.json sets NativeMessagingUserLevelHosts to false", true},
      {"policy blocking every host",
       [](Installation& i) {
         write_file(i.root + "/etc/opt/edge/policies/managed/a.json",
                    R"({"NativeMessagingBlocklist":["*"]})");
       },
       "problem  Microsoft Edge policy: ", "a.json blocks com.kestrovin.bridge", true},
      {"policy blocking all but this host",
       [](Installation& i) {
         write_file(
             i.root + "/etc/opt/edge/policies/managed/a.json",
             R"({"NativeMessagingBlocklist":["*"],"NativeMessagingAllowlist":["com.kestrovin.bridge"]})");
       },
       "ok       system locations: ", "no system-wide manifest or policy", false},
      // A Flatpak's own directory outlives the app: only an installation counts.
      {"flatpak installed for this user, not registered",
       [](Installation& i) { i.install_flatpak(i.user_flatpaks(), "com.google.Chrome"); },
       "warning  Google Chrome (Flatpak) manifest: installed (",
       "/home/.local/share/flatpak/app/com.google.Chrome), but /", false},
      {"flatpak not registered, the fix",
       [](Installation& i) { i.install_flatpak(i.user_flatpaks(), "com.google.Chrome"); },
       "warning  Google Chrome (Flatpak) manifest: ",
       "/.var/app/com.google.Chrome/config/google-chrome/NativeMessagingHosts/"
       "com.kestrovin.bridge.json is missing: Google Chrome (Flatpak) answers \"Specified native "
       "messaging host not found.\". Fix: run: kestrovin-host-tool register --host-path /",
       false},
      {"flatpak installed system-wide, not allowed to start the host",
       [](Installation& i) {
         i.install_flatpak(i.root + "/var/lib/flatpak", "org.chromium.Chromium");
       },
       "warning  Chromium (Flatpak) permission: ",
       "org.chromium.Chromium may not talk to org.freedesktop.Flatpak (nothing grants it): its "
       "wrapper cannot start the host outside the sandbox, and Chromium (Flatpak) answers "
       "\"Native host has exited.\". Fix: run: flatpak override --user "
       "--talk-name=org.freedesktop.Flatpak org.chromium.Chromium (or register with "
       "--grant-flatpak-spawn); granting it lets Chromium (Flatpak) run any program outside its "
       "sandbox, as you, not only the host",
       false},
      {"flatpak registered, not allowed to start the host",
       [](Installation& i) {
         i.install_flatpak(i.user_flatpaks(), "org.chromium.Chromium");
         i.register_also(kId, {"chromium-flatpak"});
       },
       "problem  Chromium (Flatpak) permission: ",
       "org.chromium.Chromium may not talk to org.freedesktop.Flatpak (nothing grants it)", true},
      {"flatpak registered and allowed by the user",
       [](Installation& i) {
         i.install_flatpak(i.user_flatpaks(), "org.chromium.Chromium");
         i.register_also(kId, {"chromium-flatpak"});
         write_file(i.user_flatpaks() + "/overrides/org.chromium.Chromium",
                    "[Session Bus Policy]\norg.freedesktop.Flatpak=talk\n");
       },
       "ok       Chromium (Flatpak) permission: ",
       "org.chromium.Chromium may talk to org.freedesktop.Flatpak (as /", false},
      {"flatpak registered, the wrapper",
       [](Installation& i) {
         i.install_flatpak(i.user_flatpaks(), "org.chromium.Chromium");
         i.register_also(kId, {"chromium-flatpak"});
       },
       "ok       Chromium (Flatpak) manifest: ",
       "/home/.var/app/org.chromium.Chromium/config/chromium/NativeMessagingHosts/"
       "com.kestrovin.bridge.json, which starts the host through /",
       true},
      {"flatpak allowed in its metadata, the grant taken away",
       [](Installation& i) {
         i.install_flatpak(i.root + "/var/lib/flatpak", "com.brave.Browser",
                           "[Session Bus Policy]\norg.freedesktop.Flatpak=talk\n");
         write_file(i.user_flatpaks() + "/overrides/com.brave.Browser",
                    "[Session Bus Policy]\norg.freedesktop.Flatpak=none\n");
       },
       "warning  Brave (Flatpak) permission: ",
       "/home/.local/share/flatpak/overrides/com.brave.Browser takes it away)", false},
      {"flatpak wrapper starting another program",
       [](Installation& i) {
         i.install_flatpak(i.user_flatpaks(), "org.chromium.Chromium");
         i.register_also(kId, {"chromium-flatpak"});
         i.edit_file(i.flatpak_wrapper("org.chromium.Chromium"), i.host, i.desktop);
       },
       "problem  Chromium (Flatpak) manifest: the wrapper /",
       "/bin/kestrovin-desktop, not the host /", true},
      {"flatpak wrapper missing",
       [](Installation& i) {
         i.install_flatpak(i.user_flatpaks(), "org.chromium.Chromium");
         i.register_also(kId, {"chromium-flatpak"});
         fs::remove(i.flatpak_wrapper("org.chromium.Chromium"));
       },
       "problem  Chromium (Flatpak) manifest: the wrapper /",
       "/data/kestrovin/kestrovin-native-host does not exist: Chromium (Flatpak) cannot start the "
       "host. Fix: run: kestrovin-host-tool register --host-path /",
       true},
      {"flatpak manifest naming the host itself",
       [](Installation& i) {
         i.install_flatpak(i.user_flatpaks(), "org.chromium.Chromium");
         write_file(i.home +
                        "/.var/app/org.chromium.Chromium/config/chromium/"
                        "NativeMessagingHosts/com.kestrovin.bridge.json",
                    read_file(i.copy()));
       },
       "problem  Chromium (Flatpak) manifest: ", "/bin/kestrovin-native-host, not the wrapper /",
       true},
      {"firefox flatpak older than the proxy",
       [](Installation& i) {
         i.install_flatpak(i.user_flatpaks(), "org.mozilla.firefox");
         i.set_firefox_version("128.5.1esr");
       },
       "ok       Firefox (Flatpak) native messaging proxy: ",
       "it does not use the proxy (it is Firefox 128.5.1esr, and only 157 and later use the "
       "proxy; it may not talk to org.freedesktop.NativeMessagingProxy; the proxy is not "
       "installed here): it starts the host through its own manifest and wrapper",
       false},
      {"firefox flatpak that may use the proxy",
       [](Installation& i) {
         i.install_flatpak(i.user_flatpaks(), "org.mozilla.firefox",
                           "[Session Bus Policy]\norg.freedesktop.NativeMessagingProxy=talk\n");
         i.set_firefox_version("157.0");
         write_file(i.root + "/usr/lib/systemd/user/xdg-native-messaging-proxy.service", "");
         i.register_also(kAddOnId, {"firefox-flatpak"});
       },
       "warning  Firefox (Flatpak) native messaging proxy: ",
       "it is Firefox 157.0, may talk to org.freedesktop.NativeMessagingProxy, and the proxy is "
       "installed here (/",
       false},
      {"firefox flatpak that may use the proxy, the fix",
       [](Installation& i) {
         i.install_flatpak(i.user_flatpaks(), "org.mozilla.firefox",
                           "[Session Bus Policy]\norg.freedesktop.NativeMessagingProxy=talk\n");
         i.set_firefox_version("157.0");
         write_file(i.root +
                        "/usr/share/dbus-1/services/"
                        "org.freedesktop.NativeMessagingProxy.service",
                    "");
         i.register_also(kAddOnId, {"firefox-flatpak"});
       },
       "warning  Firefox (Flatpak) native messaging proxy: ",
       "/home/.mozilla/native-messaging-hosts/com.kestrovin.bridge.json names, not its wrapper; "
       "that manifest is not registered. Fix: if that preference is set, run: kestrovin-host-tool "
       "register --host-path /",
       false},
      {"chromium snap", [](Installation& i) { fs::create_directories(i.root + "/snap/chromium"); },
       "warning  Chromium (Snap): ",
       "/snap/chromium exists: a Snap browser runs confined and cannot start the host installed "
       "from Kestrovin's .deb package, nor any other program outside its snap: no registration "
       "reaches it. Fix: use Chromium installed from its .deb package, or its Flatpak "
       "(kestrovin-host-tool register --host-path /",
       false},
      {"brave snap", [](Installation& i) { fs::create_directories(i.home + "/snap/brave"); },
       "warning  Brave (Snap): ",
       "--browser brave-flatpak abcdefghijklmnopabcdefghijklmnop), with Kestrovin", false},
      {"firefox snap, not registered",
       [](Installation& i) { fs::create_directories(i.home + "/snap/firefox"); },
       "warning  Firefox (Snap): ",
       "/home/snap/firefox exists: the Firefox snap starts hosts through the desktop's "
       "WebExtensions portal, which starts the host that /",
       false},
      {"firefox snap, registered",
       [](Installation& i) {
         fs::create_directories(i.root + "/snap/firefox");
         i.register_also(kAddOnId, {"firefox"});
       },
       "ok       Firefox (Snap): ",
       "/home/.mozilla/native-messaging-hosts/com.kestrovin.bridge.json names, when "
       "widget.use-xdg-desktop-portal.native-messaging is 1 (on) or 2 (automatic) in "
       "about:config; that manifest is registered",
       false},
      {"vivaldi used", [](Installation& i) { fs::create_directories(i.home + "/.config/vivaldi"); },
       "warning  Vivaldi manifest: installed (", "/home/.config/vivaldi), but ", false},
      {"chrome beta installed, not registered",
       [](Installation& i) { write_program(i.root + "/usr/bin/google-chrome-beta"); },
       "warning  Google Chrome Beta manifest: ",
       "/NativeMessagingHosts/com.kestrovin.bridge.json is missing: Google Chrome Beta answers "
       "\"Specified native messaging host not found.\". Fix: run: kestrovin-host-tool register "
       "--host-path /",
       false},
      {"chrome beta installed, the fix",
       [](Installation& i) { write_program(i.root + "/usr/bin/google-chrome-beta"); },
       "warning  Google Chrome Beta manifest: ",
       "/bin/kestrovin-native-host --browser chrome-beta abcdefghijklmnopabcdefghijklmnop", false},
      {"vivaldi registered",
       [](Installation& i) {
         write_program(i.root + "/usr/bin/vivaldi");
         i.register_also(kId, {"vivaldi"});
       },
       "ok       Vivaldi manifest: ",
       "/home/.config/vivaldi/NativeMessagingHosts/com.kestrovin.bridge.json", false},
      {"vivaldi out of date",
       [](Installation& i) {
         write_program(i.root + "/usr/bin/vivaldi");
         i.register_also(kId, {"vivaldi"});
         write_file(i.browser_file("vivaldi"), read_file(i.copy()) + "\n");
       },
       "problem  Vivaldi manifest: ",
       "differs from the host manifest copy, and Vivaldi reads this one. Fix: run: "
       "kestrovin-host-tool register --host-path ",
       true},
      {"firefox not registered",
       [](Installation& i) { write_program(i.root + "/usr/bin/firefox-esr"); },
       "warning  Firefox manifest: installed (",
       "/.mozilla/native-messaging-hosts/com.kestrovin.bridge.json is missing: Firefox answers "
       "\"No such native application com.kestrovin.bridge\"",
       false},
      {"firefox not registered, the fix",
       [](Installation& i) { write_program(i.root + "/usr/bin/firefox"); },
       "warning  Firefox manifest: ", "/kestrovin-native-host --browser firefox ADDON_ID", false},
      {"firefox registered",
       [](Installation& i) {
         write_program(i.root + "/usr/bin/firefox");
         i.register_also(kAddOnId, {"firefox"});
       },
       "ok       Firefox manifest: ",
       "/home/.mozilla/native-messaging-hosts/com.kestrovin.bridge.json", false},
      {"firefox out of date",
       [](Installation& i) {
         write_program(i.root + "/usr/bin/firefox");
         i.register_also(kAddOnId, {"firefox"});
         std::string text = read_file(i.firefox_file());
         text.replace(text.find(i.host), i.host.size(), i.desktop);
         write_file(i.firefox_file(), text);
       },
       "problem  Firefox manifest: ",
       "/bin/kestrovin-desktop, not at the host: Firefox would start the wrong program. Fix: "
       "run: kestrovin-host-tool register --host-path ",
       true},
      {"firefox out of date, the fix names its add-on",
       [](Installation& i) {
         write_program(i.root + "/usr/bin/firefox");
         write_file(i.firefox_file(),
                    R"({"name":"com.kestrovin.bridge","description":"","path":"/old/host",)"
                    R"("type":"stdio","allowed_extensions":["kestrovin@example.org"]})");
       },
       "problem  Firefox manifest: ",
       "/kestrovin-native-host --browser firefox kestrovin@example.org", true},
      // An id that begins with "-" would be taken for an option.
      {"firefox out of date, its add-on id an option's look-alike",
       [](Installation& i) {
         write_program(i.root + "/usr/bin/firefox");
         write_file(i.firefox_file(),
                    R"({"name":"com.kestrovin.bridge","description":"","path":"/old/host",)"
                    R"("type":"stdio","allowed_extensions":["not an id","-kv@example.org"]})");
       },
       "problem  Firefox manifest: ", "/kestrovin-native-host --browser firefox -- -kv@example.org",
       true},
      {"CHROME_CONFIG_HOME", [](Installation& i) { i.env.set("CHROME_CONFIG_HOME", "/elsewhere"); },
       "warning  CHROME_CONFIG_HOME: ",
       "is set to /elsewhere: Chromium-family browsers other than Brave look for manifests "
       "under it",
       false},
      {"CHROME_CONFIG_HOME, the --dir fix",
       [](Installation& i) { i.env.set("CHROME_CONFIG_HOME", "/elsewhere"); },
       "warning  CHROME_CONFIG_HOME: ",
       "/kestrovin-native-host --dir /elsewhere/google-chrome/NativeMessagingHosts --dir "
       "/elsewhere/chromium/NativeMessagingHosts --dir /elsewhere/microsoft-edge/"
       "NativeMessagingHosts abcdefghijklmnopabcdefghijklmnop",
       false},
      {"CHROME_CONFIG_HOME registered",
       [](Installation& i) {
         const std::string moved = i.tmp / "chrome-home";
         i.env.set("CHROME_CONFIG_HOME", moved);
         i.register_also(kId, {},
                         {moved + "/google-chrome/NativeMessagingHosts",
                          moved + "/chromium/NativeMessagingHosts",
                          moved + "/microsoft-edge/NativeMessagingHosts"});
       },
       "ok       CHROME_CONFIG_HOME: ",
       "each browser that follows it is registered there: Google Chrome, Chromium and Microsoft "
       "Edge (Brave ignores it)",
       false},
      // The fix quotes what a shell would split.
      {"chromium started with --user-data-dir",
       [](Installation& i) {
         fs::create_directories(i.tmp / "kiosk's profile");
         i.run_process("4242", "/usr/lib/chromium/chromium\0--user-data-dir="s +
                                   (i.tmp / "kiosk's profile") + "\0--no-first-run\0"s);
       },
       "warning  profile /",
       "/kiosk'\\''s profile/NativeMessagingHosts' abcdefghijklmnopabcdefghijklmnop", false},
      {"chrome with a profile whose name has a space, registered there",
       [](Installation& i) {
         const std::string profile = i.tmp / "my profile";
         i.register_also(kId, {}, {profile + "/NativeMessagingHosts"});
         // Chrome writes its command line over its arguments as one title.
         i.run_process("4243", "/opt/google/chrome/chrome --no-first-run --user-data-dir=" +
                                   profile + " https://example.org" + std::string(8, '\0'));
       },
       "ok       profile /",
       "/my profile/NativeMessagingHosts/com.kestrovin.bridge.json, which is up to date", false},
      // Another process's command line reaches the terminal only as printable text.
      {"chromium profile with terminal controls",
       [](Installation& i) {
         fs::create_directories(i.tmp / "p\x1b[2J\a\r");
         i.run_process("4244", "/usr/lib/chromium/chromium\0--user-data-dir="s +
                                   (i.tmp / "p\x1b[2J\a\r") + "\0"s);
       },
       "warning  profile /",
       "/p\\x1B[2J\\x07\\x0D: Chromium (process 4244) runs with --user-data-dir=/", false},
      {"brave started with --user-data-dir",
       [](Installation& i) {
         i.run_process("77", "/opt/brave.com/brave/brave\0--user-data-dir=/nowhere/brave\0"s);
       },
       "ok       profile /nowhere/brave: ",
       "Brave (process 77) runs with --user-data-dir=/nowhere/brave, but Brave reads its "
       "manifests from its default directory all the same: nothing to register there",
       false},
      // Nothing the doctor reads can make it wait: a FIFO opened for reading would.
      {"host path file a FIFO",
       [](Installation& i) { make_fifo(i.config + "/native-host-exe.path"); },
       "problem  native-host-exe.path: ",
       "native-host-exe.path cannot be read (No such device or address (os error 6))", true},
      {"desktop path file /dev/zero",
       [](Installation& i) {
         fs::remove(i.config + "/desktop-exe.path");
         fs::create_symlink("/dev/zero", i.config + "/desktop-exe.path");
       },
       "warning  desktop-exe.path: ", "cannot be read (No such device or address (os error 6))",
       false},
      // A FIFO is no file to give back to its owner: it must go.
      {"copy a FIFO", [](Installation& i) { make_fifo(i.copy()); }, "problem  host manifest copy: ",
       "native-host-manifest.json is not a regular file. Fix: rm /", true},
      {"host log a FIFO",
       [](Installation& i) {
         write_file(i.config + "/host.log.on", "");
         make_fifo(i.config + "/host.log");
       },
       "problem  host log: ", "host.log is not a regular file: no host can log. Fix: move it away",
       true},
      {"policy a FIFO",
       [](Installation& i) { make_fifo(i.root + "/etc/chromium/policies/managed/corp.json"); },
       "ok       system locations: ", "no system-wide manifest or policy", false},
      {"record of --dir directories",
       [](Installation& i) { i.register_also(kId, {}, {i.tmp / "profile/NativeMessagingHosts"}); },
       "ok       directories given with --dir: ",
       "/home/.config/kestrovin/manifest-dirs: 1 directory", false},
      {"record of --dir directories a FIFO",
       [](Installation& i) { make_fifo(i.config + "/manifest-dirs"); },
       "problem  directories given with --dir: could not read ",
       "/manifest-dirs: No such device or address (os error 6): registering and unregistering "
       "pass over the directories it lists. Fix: rm /",
       true},
      // As an earlier tool could write it.
      {"record of --dir directories over 1 MiB",
       [](Installation& i) {
         std::string text;
         for (int n = 0; n < 300; ++n) text += "/profiles/" + std::string(3500, 'p') + "\n";
         write_file(i.config + "/manifest-dirs", text);
       },
       "problem  directories given with --dir: ",
       "File too large (os error 27): registering and unregistering pass over the directories "
       "it lists. Fix: keep in it only the directories still in use, one absolute path a line, "
       "at most 256",
       true},
      {"record of --dir directories over its bound",
       [](Installation& i) {
         std::string text;
         for (int n = 0; n < 257; ++n) text += "/profiles/" + std::to_string(n) + "\n";
         write_file(i.config + "/manifest-dirs", text);
       },
       "warning  directories given with --dir: ",
       "/manifest-dirs lists 257 directories, more than the 256 it keeps: registering with --dir "
       "adds none",
       false},
      {"bridge not answering",
       [](Installation& i) { i.env.set("KESTROVIN_E2E_BRIDGE_PORT", i.refusing.port_text()); },
       "warning  Desktop bridge: ", "nothing answers GET /status on 127.0.0.1:", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation installation;
    c.breaks(installation);
    const std::vector<Finding> findings = run_doctor(registration_context(installation.env),
                                                     {.extension_id = std::string(c.asked_id)});
    const std::string text = findings_text(findings);
    EXPECT_TRUE(has_line(text, c.line, c.part)) << text;
    EXPECT_EQ(needs_fixing(findings), c.needs_fixing) << text;
  }
}

TEST(Doctor, NamesAnotherUserListeningOnTheBridgePort) {
  std::optional<testing::OtherUserSocket> other = testing::OtherUserSocket::listen();
  if (!other) GTEST_SKIP() << "needs root to act as another user";
  Installation installation;
  installation.env.set("KESTROVIN_E2E_BRIDGE_PORT", std::to_string(other->port()));
  const std::vector<Finding> findings = run_doctor(registration_context(installation.env), {});
  const std::string port = std::to_string(other->port());
  EXPECT_TRUE(has_line(findings_text(findings), "problem  Desktop bridge: ",
                       "a program of another user (uid 65534) listens on 127.0.0.1:" + port +
                           ", the Kestrovin desktop application's port: the host sends it "
                           "nothing, not even the bridge token, and the desktop application "
                           "cannot listen there while it is taken. Fix: find the program with "
                           "`sudo ss -ltnp 'sport = :" +
                           port + "'` and have its owner (`getent passwd 65534`) stop it"))
      << findings_text(findings);
  EXPECT_TRUE(needs_fixing(findings));
  EXPECT_EQ(other->closed_connections(1), std::vector<std::size_t>{0});
}

// A record of another user's, in this user's directory, that lists a directory of root's.
TEST(Doctor, PointsOutARecordOfAnotherUserAndWhereItMayNotLead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the record to another user";
  Installation installation;
  const std::string record = installation.config + "/manifest-dirs";
  write_file(record, installation.root + "\n");
  ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0);
  const std::string text = findings_text(run_doctor(registration_context(installation.env), {}));
  EXPECT_TRUE(has_line(text, "problem  directories given with --dir: ",
                       "manifest-dirs belongs to another user (uid 65534): registering with --dir "
                       "fails. Fix: chown \"$USER\" " +
                           record))
      << text;
  EXPECT_TRUE(has_line(text, "warning  directories given with --dir: ",
                       "manifest-dirs lists " + installation.root +
                           ", which is not a directory of the record's owner: registering and "
                           "unregistering pass it over. Fix: remove that line from " +
                           record))
      << text;
}

TEST(Doctor, NeverPrintsTheToken) {
  Installation installation;
  fs::permissions(installation.config + "/bridge-token", fs::perms(0640));
  const std::vector<Finding> findings = run_doctor(registration_context(installation.env), {});
  EXPECT_EQ(findings_text(findings).find("never-printed"), std::string::npos);
  EXPECT_EQ(findings_json(findings).find("never-printed"), std::string::npos);
}

// With XDG_CONFIG_HOME not UTF-8, the bridge module keeps the token under HOME: the
// token check looks at that file, not at one beside the manifests.
TEST(Doctor, ChecksTheTokenWhereTheBridgeKeepsIt) {
  Installation installation;
  fs::permissions(installation.config + "/bridge-token", fs::perms(0644));
  installation.env.set("XDG_CONFIG_HOME", installation.tmp / "config-\xff");
  const std::string text = findings_text(run_doctor(registration_context(installation.env), {}));
  EXPECT_NE(text.find(installation.config + "/bridge-token has mode 0644"), std::string::npos)
      << text;
}

TEST(Doctor, ChangesNothing) {
  TempDir tmp;
  const MapEnv env{{"HOME", tmp / "home"}, {"KESTROVIN_DOCTOR_ROOT", tmp / "root"}};
  const std::vector<Finding> findings = run_doctor(registration_context(env), {});
  EXPECT_TRUE(needs_fixing(findings));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace kestrovin
