#include "host_tool/doctor_sandboxes.h"

#include <string>
#include <string_view>

#include "base/file_status.h"
#include "host_tool/browser_status.h"
#include "host_tool/doctor_browsers.h"
#include "host_tool/doctor_flatpak.h"
#include "registration/manifest_locations.h"

namespace kestrovin {
namespace {

// How a user tells whether the desktop provides the WebExtensions portal.
constexpr std::string_view kPortalCheck =
    "busctl --user introspect org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop "
    "org.freedesktop.portal.WebExtensions";
constexpr std::string_view kPortalPreference = "widget.use-xdg-desktop-portal.native-messaging";

// The first of `places` that exists.
std::optional<std::string> first_existing(const std::vector<std::optional<std::string>>& places) {
  for (const std::optional<std::string>& place : places) {
    if (place && path_exists(*place)) return place;
  }
  return std::nullopt;
}

// What a user of the Chromium-family snap `browser` can use instead: its .deb package, and
// its Flatpak where the table has one.
std::string instead_of_snap(const DoctorContext& context, const Browser& browser) {
  const std::string deb = "use " + std::string(browser.name) + " installed from its .deb package";
  const Browser* flatpak = find_browser(std::string(browser.key) + "-flatpak");
  if (flatpak == nullptr) return deb + " with Kestrovin";
  return deb + ", or its Flatpak (" +
         context.register_command("--browser " + std::string(flatpak->key),
                                  context.extension_id.value_or("EXTENSION_ID")) +
         "), with Kestrovin";
}

Finding chromium_snap_finding(const DoctorContext& context, const Browser& browser,
                              const std::string& found) {
  return warning_finding("snap", std::string(browser.name) + " (Snap)",
                         found +
                             " exists: a Snap browser runs confined and cannot start the host "
                             "installed from Kestrovin's .deb package, nor any other program "
                             "outside its snap: no registration reaches it",
                         instead_of_snap(context, browser));
}

Finding firefox_snap_finding(const DoctorContext& context, const Browser& firefox,
                             const std::string& found) {
  const std::string file = manifest_file_in(
      user_manifest_dir(firefox, context.paths).value_or(manifest_dir_under(firefox, "~")));
  const BrowserState state = manifest_state(firefox, file, context.paths, context.copy_text);
  const std::string detail =
      found +
      " exists: the Firefox snap starts hosts through the desktop's WebExtensions portal, "
      "which starts the host that " +
      file + " names, when " + std::string(kPortalPreference) +
      " is 1 (on) or 2 (automatic) in about:config; that manifest is " +
      std::string(browser_state_words(state));
  const std::string portal = "; if the snap still cannot reach the host, " +
                             std::string(kPortalCheck) +
                             " shows whether the desktop provides the portal";
  if (state == BrowserState::kRegistered) {
    return ok_finding("snap", std::string(firefox.name) + " (Snap)", detail);
  }
  return warning_finding(
      "snap", std::string(firefox.name) + " (Snap)", detail,
      "run: " +
          context.register_command("--browser firefox", registered_id(context, firefox, file)) +
          portal);
}

std::optional<Finding> snap_finding(const DoctorContext& context, const Browser& browser) {
  const std::string name(browser.snap_name);
  const std::optional<std::string> found =
      first_existing({context.system_path("/snap/" + name), context.home_path("snap/" + name)});
  if (!found) return std::nullopt;
  if (browser.family == BrowserFamily::kFirefox) {
    return firefox_snap_finding(context, browser, *found);
  }
  return chromium_snap_finding(context, browser, *found);
}

}  // namespace

std::vector<Finding> sandbox_findings(const DoctorContext& context) {
  std::vector<Finding> findings = flatpak_findings(context);
  for (const Browser& browser : browser_table()) {
    if (browser.snap_name.empty()) continue;
    if (std::optional<Finding> finding = snap_finding(context, browser)) {
      findings.push_back(std::move(*finding));
    }
  }
  return findings;
}

}  // namespace kestrovin
