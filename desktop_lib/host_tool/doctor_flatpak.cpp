#include "host_tool/doctor_flatpak.h"

#include <charconv>
#include <string>
#include <string_view>

#include "base/file_status.h"
#include "base/files.h"
#include "base/text.h"
#include "host_tool/browser_status.h"
#include "host_tool/doctor_browsers.h"
#include "registration/flatpak_apps.h"
#include "registration/flatpak_permission.h"
#include "registration/flatpak_wrapper.h"
#include "registration/key_file.h"
#include "registration/manifest_locations.h"

namespace kestrovin {
namespace {

// Whether a Flatpak may reach the host otherwise than through its wrapper: a Firefox through
// the native messaging proxy.
enum class OtherRoute { kNone, kProxy };

// The first Firefox that asks the native messaging proxy for hosts.
constexpr int kFirstProxyFirefox = 157;
constexpr std::string_view kProxyPreference =
    "widget.use-xdg-desktop-portal.native-messaging-proxy";

// The state of `browser`'s own manifest for this user.
BrowserState own_manifest_state(const DoctorContext& context, const Browser& browser) {
  const std::optional<std::string> dir = user_manifest_dir(browser, context.paths);
  if (!dir) return BrowserState::kNotRegistered;
  return manifest_state(browser, manifest_file_in(*dir), context.paths, context.copy_text);
}

std::string permission_fix(const Browser& browser) {
  return "run: " + flatpak_grant_command(browser, kFlatpakServiceName) +
         " (or register with --grant-flatpak-spawn); granting it lets " +
         std::string(browser.name) +
         " run any program outside its sandbox, as you, not only "
         "the host";
}

// Whether the Flatpak `browser` may talk to the session's Flatpak service: a problem once it
// is registered, for the wrapper then fails; a warning before, or where a Firefox may reach
// the host through the native messaging proxy instead.
Finding permission_finding(const DoctorContext& context, const Browser& browser, OtherRoute route) {
  const std::string subject = std::string(browser.name) + " permission";
  const std::string id(browser.flatpak_id);
  const std::string talk = " talk to " + std::string(kFlatpakServiceName);
  const Result<BusAccess> access =
      flatpak_bus_access(browser, context.env, context.system_root, kFlatpakServiceName);
  if (!access) {
    return warning_finding("flatpak-permission", subject,
                           "could not tell whether " + id + " may" + talk + ": " + access.error(),
                           "see what Flatpak makes of it: flatpak info --show-permissions " + id);
  }
  if (access->may_talk) {
    const std::string how = access->whole_bus ? " gives it the whole session bus)" : " grants it)";
    return ok_finding("flatpak-permission", subject,
                      id + " may" + talk + " (as " + *access->decided_by + how +
                          ": its wrapper can start the host outside the sandbox");
  }
  const std::string why =
      access->decided_by ? " (" + *access->decided_by + " takes it away)" : " (nothing grants it)";
  const std::string answer =
      browser.family == BrowserFamily::kChromium
          ? ", and " + std::string(browser.name) + " answers \"Native host has exited.\""
          : "";
  const std::string detail =
      id + " may not" + talk + why + ": its wrapper cannot start the host outside the sandbox" +
      answer + (route == OtherRoute::kProxy ? ", unless it uses the native messaging proxy" : "");
  if (route == OtherRoute::kProxy ||
      own_manifest_state(context, browser) == BrowserState::kNotRegistered) {
    return warning_finding("flatpak-permission", subject, detail, permission_fix(browser));
  }
  return problem_finding("flatpak-permission", subject, detail, permission_fix(browser));
}

// The version of the Firefox deployed in `app` ("app/org.mozilla.firefox"), from its
// application.ini. Failure: why it cannot be told.
Result<std::string> firefox_version(const std::string& app) {
  const std::string ini = join_path(app, "current/active/files/lib/firefox/application.ini");
  Result<std::string> text = read_text_file(ini);
  if (!text) return fail(ini + " cannot be read (" + text.error() + ")");
  Result<std::vector<KeyFileEntry>> entries = read_key_file(*text);
  if (!entries) return fail(ini + ": " + entries.error());
  std::optional<std::string> version = key_file_value(*entries, "App", "Version");
  if (!version) return fail(ini + " names no version");
  return *version;
}

// Why the Flatpak Firefox installed in `app` cannot use the proxy; none when it can.
std::vector<std::string> proxy_obstacles(const DoctorContext& context, const Browser& firefox,
                                         const Result<std::string>& version,
                                         const std::optional<std::string>& proxy) {
  std::vector<std::string> obstacles;
  if (!version) {
    obstacles.push_back("its version is unknown: " + version.error());
  } else {
    int major = 0;
    std::from_chars(version->data(), version->data() + version->size(), major);
    if (major < kFirstProxyFirefox) {
      obstacles.push_back("it is Firefox " + *version + ", and only " +
                          std::to_string(kFirstProxyFirefox) + " and later use the proxy");
    }
  }
  const Result<BusAccess> access =
      flatpak_bus_access(firefox, context.env, context.system_root, kNativeMessagingProxyName);
  if (!access) {
    obstacles.push_back("what it may talk to is unknown: " + access.error());
  } else if (!access->may_talk) {
    obstacles.push_back("it may not talk to " + std::string(kNativeMessagingProxyName));
  }
  if (!proxy) obstacles.push_back("the proxy is not installed here");
  return obstacles;
}

// Where the native messaging proxy is installed on this system, if it is.
std::optional<std::string> installed_proxy(const DoctorContext& context) {
  for (const std::string& file :
       {context.system_path("/usr/share/dbus-1/services/" + std::string(kNativeMessagingProxyName) +
                            ".service"),
        context.system_path("/usr/lib/systemd/user/xdg-native-messaging-proxy.service")}) {
    if (path_exists(file)) return file;
  }
  return std::nullopt;
}

// Whether the Flatpak Firefox installed in `app` starts hosts through the native messaging
// proxy, which reads the ordinary Firefox manifest and starts that host itself, rather than
// through its own manifest and wrapper; `route` says which it may.
Finding proxy_finding(const DoctorContext& context, const Browser& firefox, const std::string& app,
                      OtherRoute& route) {
  const std::string subject = std::string(firefox.name) + " native messaging proxy";
  const Result<std::string> version = firefox_version(app);
  const std::optional<std::string> proxy = installed_proxy(context);
  const std::vector<std::string> obstacles = proxy_obstacles(context, firefox, version, proxy);
  route = obstacles.empty() ? OtherRoute::kProxy : OtherRoute::kNone;
  if (route == OtherRoute::kNone) {
    std::string why;
    for (const std::string& obstacle : obstacles) why += (why.empty() ? "" : "; ") + obstacle;
    return ok_finding("flatpak-proxy", subject,
                      "it does not use the proxy (" + why +
                          "): it starts the host through its own manifest and wrapper");
  }
  const Browser& plain = *find_browser("firefox");
  const std::string file = manifest_file_in(
      user_manifest_dir(plain, context.paths).value_or(manifest_dir_under(plain, "~")));
  const BrowserState state = manifest_state(plain, file, context.paths, context.copy_text);
  const std::string detail =
      "it is Firefox " + *version + ", may talk to " + std::string(kNativeMessagingProxyName) +
      ", and the proxy is installed here (" + *proxy + "): with " + std::string(kProxyPreference) +
      " set to 1 in about:config (reportedly off by default), it asks the proxy, which starts "
      "the host that " +
      file + " names, not its wrapper; that manifest is " + std::string(browser_state_words(state));
  if (state == BrowserState::kRegistered) return ok_finding("flatpak-proxy", subject, detail);
  // The add-on ids registered for the Flatpak itself, else those of the ordinary manifest.
  const std::optional<std::string> own = user_manifest_dir(firefox, context.paths);
  std::string id = own ? registered_id(context, firefox, manifest_file_in(*own)) : "ADDON_ID";
  if (id == "ADDON_ID") id = registered_id(context, plain, file);
  return warning_finding(
      "flatpak-proxy", subject, detail,
      "if that preference is set, run: " + context.register_command("--browser firefox", id));
}

}  // namespace

std::vector<Finding> flatpak_findings(const DoctorContext& context) {
  std::vector<Finding> findings;
  for (const Browser& browser : browser_table()) {
    if (!is_flatpak(browser)) continue;
    const std::optional<std::string> app =
        installed_flatpak_app(browser, context.env, context.system_root);
    if (!app) continue;
    OtherRoute route = OtherRoute::kNone;
    std::optional<Finding> proxy;
    if (browser.family == BrowserFamily::kFirefox) {
      proxy = proxy_finding(context, browser, *app, route);
    }
    findings.push_back(permission_finding(context, browser, route));
    if (proxy) findings.push_back(std::move(*proxy));
  }
  return findings;
}

}  // namespace kestrovin
