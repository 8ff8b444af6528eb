#include "host_tool/doctor_sandboxes.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/file_status.h"
#include "registration/manifest_locations.h"

namespace kestrovin {
namespace {

constexpr std::string_view kProxyName = "org.freedesktop.NativeMessagingProxy";
// How a user tells whether the desktop provides the WebExtensions portal or the proxy.
constexpr std::string_view kPortalCheck =
    "busctl --user introspect org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop "
    "org.freedesktop.portal.WebExtensions";
constexpr std::string_view kProxyCheck =
    "busctl --user list | grep org.freedesktop.NativeMessagingProxy";
constexpr std::string_view kPortalPreference = "widget.use-xdg-desktop-portal.native-messaging";

// The first of `places` that exists.
std::optional<std::string> first_existing(const std::vector<std::optional<std::string>>& places) {
  for (const std::optional<std::string>& place : places) {
    if (place && path_exists(*place)) return place;
  }
  return std::nullopt;
}

// Where Firefox outside any sandbox, and the portal and proxy, read this user's manifest:
// under HOME, or "~" where HOME is not set.
std::string firefox_manifest_dir(const DoctorContext& context, const Browser& firefox) {
  return user_manifest_dir(firefox, context.paths).value_or(manifest_dir_under(firefox, "~"));
}

Finding chromium_flatpak_finding(const Browser& browser, const std::string& found) {
  return warning_finding(
      "flatpak", std::string(browser.name) + " (Flatpak)",
      found +
          " exists: a Flatpak browser runs sandboxed, cannot start the "
          "host and reads manifests only inside ~/.var/app/" +
          std::string(browser.flatpak_id),
      "use " + std::string(browser.name) + " installed from its .deb package with Kestrovin");
}

Finding firefox_flatpak_finding(const DoctorContext& context, const Browser& firefox,
                                const std::string& found) {
  const std::string service =
      context.system_path("/usr/share/dbus-1/services/" + std::string(kProxyName) + ".service");
  const std::string proxy =
      path_exists(service) ? "; the proxy is installed here (" + service + ")" : "";
  return warning_finding(
      "flatpak", std::string(firefox.name) + " (Flatpak)",
      found +
          " exists: a Flatpak Firefox cannot start the host from its sandbox itself, only "
          "through the desktop's WebExtensions portal or the native messaging proxy, which "
          "start the host registered in " +
          firefox_manifest_dir(context, firefox) + proxy,
      "to tell whether this system provides them: " + std::string(kPortalCheck) +
          " shows the portal, " + std::string(kProxyCheck) +
          " the proxy, which Firefox may use after: flatpak override --user --talk-name=" +
          std::string(kProxyName) + " " + std::string(firefox.flatpak_id) + "; then set " +
          std::string(kPortalPreference) + " (the portal) or " + std::string(kPortalPreference) +
          "-proxy (the proxy) to 1 or 2 in about:config; where neither is provided, use " +
          std::string(firefox.name) + " installed from its .deb package");
}

Finding chromium_snap_finding(const Browser& browser, const std::string& found) {
  return warning_finding(
      "snap", std::string(browser.name) + " (Snap)",
      found +
          " exists: a Snap browser runs confined, cannot start the host "
          "and reads manifests only inside ~/snap/" +
          std::string(browser.snap_name),
      "use " + std::string(browser.name) + " installed from a .deb package with Kestrovin");
}

Finding firefox_snap_finding(const DoctorContext& context, const Browser& firefox,
                             const std::string& found) {
  return warning_finding(
      "snap", std::string(firefox.name) + " (Snap)",
      found +
          " exists: the Firefox snap starts hosts through the desktop's WebExtensions portal "
          "or native messaging proxy (Ubuntu's snap turns their preferences on), which read "
          "the real " +
          firefox_manifest_dir(context, firefox) +
          ": it reaches the host once Firefox is registered there",
      "if it does not: " + std::string(kPortalCheck) + " shows whether the portal is there (" +
          std::string(kProxyCheck) + " the proxy), and " + std::string(kPortalPreference) +
          " must be 1 or 2 in about:config");
}

std::optional<Finding> flatpak_finding(const DoctorContext& context, const Browser& browser) {
  const std::string id(browser.flatpak_id);
  const std::optional<std::string> found = first_existing(
      {context.system_path("/var/lib/flatpak/app/" + id),
       context.home_path(".local/share/flatpak/app/" + id), context.home_path(".var/app/" + id)});
  if (!found) return std::nullopt;
  if (browser.family == BrowserFamily::kFirefox) {
    return firefox_flatpak_finding(context, browser, *found);
  }
  return chromium_flatpak_finding(browser, *found);
}

std::optional<Finding> snap_finding(const DoctorContext& context, const Browser& browser) {
  const std::string name(browser.snap_name);
  const std::optional<std::string> found =
      first_existing({context.system_path("/snap/" + name), context.home_path("snap/" + name)});
  if (!found) return std::nullopt;
  if (browser.family == BrowserFamily::kFirefox) {
    return firefox_snap_finding(context, browser, *found);
  }
  return chromium_snap_finding(browser, *found);
}

// The rows whose `field` is set, each value once.
std::vector<const Browser*> rows_with(RowText Browser::*field) {
  std::vector<const Browser*> rows;
  for (const Browser& browser : browser_table()) {
    const std::string_view value = browser.*field;
    if (!value.empty() && std::none_of(rows.begin(), rows.end(),
                                       [&](const Browser* b) { return (*b).*field == value; })) {
      rows.push_back(&browser);
    }
  }
  return rows;
}

}  // namespace

std::vector<Finding> sandbox_findings(const DoctorContext& context) {
  std::vector<Finding> findings;
  for (const Browser* browser : rows_with(&Browser::flatpak_id)) {
    if (std::optional<Finding> finding = flatpak_finding(context, *browser)) {
      findings.push_back(std::move(*finding));
    }
  }
  for (const Browser* browser : rows_with(&Browser::snap_name)) {
    if (std::optional<Finding> finding = snap_finding(context, *browser)) {
      findings.push_back(std::move(*finding));
    }
  }
  return findings;
}

}  // namespace kestrovin
