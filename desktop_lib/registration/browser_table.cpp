#include "registration/browser_table.h"

#include <algorithm>

#include "base/text.h"

namespace kestrovin {
namespace {

constexpr BrowserFamily kChromium = BrowserFamily::kChromium;
constexpr BrowserFamily kFirefox = BrowserFamily::kFirefox;
constexpr Registration kAlways = Registration::kAlways;
constexpr Registration kByTheTool = Registration::kByTheTool;
constexpr char kHosts[] = "NativeMessagingHosts";
constexpr bool kFollows = true;

// Every Google Chrome channel reads Chrome's system directory; builds that are not Google
// Chrome (Chromium, Chrome for Testing, current Vivaldi) read Chromium's. Brave reads
// Chrome's too: its own code points it there. Channels other than stable add a suffix to the
// directory name ("-beta", "-unstable" for Dev, "-canary"; Brave: "-Beta", "-Nightly").
constexpr char kChromeSystem[] = "/etc/opt/chrome/native-messaging-hosts";
constexpr char kChromiumSystem[] = "/etc/chromium/native-messaging-hosts";
constexpr char kChromePolicies[] = "/etc/opt/chrome/policies/managed";
constexpr char kChromiumPolicies[] = "/etc/chromium/policies/managed";
constexpr char kBravePolicies[] = "/etc/brave/policies/managed";

constexpr Browser kBrowsers[] = {
    // The four the host always writes, in its order.
    {"chrome",
     "Google Chrome",
     kChromium,
     kAlways,
     "google-chrome",
     kHosts,
     kChromeSystem,
     kChromePolicies,
     "com.google.Chrome",
     "",
     {"google-chrome-stable", "google-chrome"},
     kFollows,
     "chrome",
     kFollows},
    {"chromium",
     "Chromium",
     kChromium,
     kAlways,
     "chromium",
     kHosts,
     kChromiumSystem,
     kChromiumPolicies,
     "org.chromium.Chromium",
     "chromium",
     {"chromium", "chromium-browser"},
     kFollows,
     "chromium",
     kFollows},
    {"brave",
     "Brave",
     kChromium,
     kAlways,
     "BraveSoftware/Brave-Browser",
     kHosts,
     kChromeSystem,
     kBravePolicies,
     "com.brave.Browser",
     "brave",
     {"brave-browser-stable", "brave-browser"},
     !kFollows,
     "brave",
     !kFollows},
    {"edge",
     "Microsoft Edge",
     kChromium,
     kAlways,
     "microsoft-edge",
     kHosts,
     "/etc/opt/edge/native-messaging-hosts",
     "/etc/opt/edge/policies/managed",
     "com.microsoft.Edge",
     "",
     {"microsoft-edge-stable", "microsoft-edge"},
     kFollows,
     "msedge",
     kFollows},
    // Written only by the tool.
    {"chrome-beta",
     "Google Chrome Beta",
     kChromium,
     kByTheTool,
     "google-chrome-beta",
     kHosts,
     kChromeSystem,
     kChromePolicies,
     "",
     "",
     {"google-chrome-beta", ""},
     kFollows,
     "chrome",
     kFollows},
    {"chrome-dev",
     "Google Chrome Dev",
     kChromium,
     kByTheTool,
     "google-chrome-unstable",
     kHosts,
     kChromeSystem,
     kChromePolicies,
     "com.google.ChromeDev",
     "",
     {"google-chrome-unstable", ""},
     kFollows,
     "chrome",
     kFollows},
    {"chrome-canary",
     "Google Chrome Canary",
     kChromium,
     kByTheTool,
     "google-chrome-canary",
     kHosts,
     kChromeSystem,
     kChromePolicies,
     "",
     "",
     {"google-chrome-canary", ""},
     kFollows,
     "chrome",
     kFollows},
    // Unpacked from an archive, with no program on PATH: found by its directory.
    {"chrome-for-testing",
     "Google Chrome for Testing",
     kChromium,
     kByTheTool,
     "google-chrome-for-testing",
     kHosts,
     kChromiumSystem,
     kChromiumPolicies,
     "",
     "",
     {"", ""},
     kFollows,
     "chrome",
     kFollows},
    {"brave-beta",
     "Brave Beta",
     kChromium,
     kByTheTool,
     "BraveSoftware/Brave-Browser-Beta",
     kHosts,
     kChromeSystem,
     kBravePolicies,
     "",
     "",
     {"brave-browser-beta", ""},
     !kFollows,
     "brave",
     !kFollows},
    {"brave-nightly",
     "Brave Nightly",
     kChromium,
     kByTheTool,
     "BraveSoftware/Brave-Browser-Nightly",
     kHosts,
     kChromeSystem,
     kBravePolicies,
     "",
     "",
     {"brave-browser-nightly", ""},
     !kFollows,
     "brave",
     !kFollows},
    {"vivaldi",
     "Vivaldi",
     kChromium,
     kByTheTool,
     "vivaldi",
     kHosts,
     kChromiumSystem,
     "",
     "com.vivaldi.Vivaldi",
     "",
     {"vivaldi-stable", "vivaldi"},
     kFollows,
     "vivaldi",
     kFollows},
    {"vivaldi-snapshot",
     "Vivaldi Snapshot",
     kChromium,
     kByTheTool,
     "vivaldi-snapshot",
     kHosts,
     kChromiumSystem,
     "",
     "",
     "",
     {"vivaldi-snapshot", ""},
     kFollows,
     "vivaldi",
     kFollows},
    // Firefox and Firefox ESR: one directory under HOME, whatever XDG_CONFIG_HOME says.
    {"firefox",
     "Firefox",
     kFirefox,
     kByTheTool,
     ".mozilla",
     "native-messaging-hosts",
     "/usr/lib/mozilla/native-messaging-hosts",
     "",
     "org.mozilla.firefox",
     "firefox",
     {"firefox", "firefox-esr"},
     !kFollows,
     "",
     !kFollows},
};

}  // namespace

std::span<const Browser> browser_table() { return kBrowsers; }

const Browser* find_browser(std::string_view key) {
  const auto* found = std::find_if(std::begin(kBrowsers), std::end(kBrowsers),
                                   [&](const Browser& b) { return b.key == key; });
  return found == std::end(kBrowsers) ? nullptr : found;
}

std::optional<std::string> user_manifest_dir(const Browser& browser, const ConfigPaths& paths) {
  const std::optional<std::string>& base =
      browser.family == BrowserFamily::kFirefox ? paths.home() : paths.base();
  if (!base) return std::nullopt;
  return join_path(join_path(*base, browser.profile_dir), browser.manifest_subdir);
}

std::string manifest_dir_under(const Browser& browser, std::string_view base) {
  return join_path(join_path(base, browser.profile_dir), browser.manifest_subdir);
}

}  // namespace kestrovin
