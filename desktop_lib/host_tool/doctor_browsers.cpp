#include "host_tool/doctor_browsers.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/file_status.h"
#include "base/files.h"
#include "host_tool/browser_status.h"
#include "host_tool/doctor_manifests.h"
#include "host_tool/doctor_profiles.h"
#include "host_tool/doctor_sandboxes.h"
#include "host_tool/doctor_system_locations.h"
#include "registration/extension_ids.h"
#include "registration/flatpak_apps.h"
#include "registration/manifest_files.h"
#include "registration/native_manifest.h"

namespace kestrovin {
namespace {

// Firefox's answer to an extension when it finds no manifest of the host.
std::string firefox_not_found_answer() {
  return "\"No such native application " + std::string(kHostName) + "\"";
}

}  // namespace

std::string registered_id(const DoctorContext& context, const Browser& browser,
                          const std::string& file) {
  if (browser.family == BrowserFamily::kChromium) {
    return context.extension_id.value_or("EXTENSION_ID");
  }
  if (Result<std::string> text = read_text_file(file)) {
    if (Result<FirefoxManifest> manifest = read_firefox_manifest(*text)) {
      const std::vector<std::string>& ids = manifest->allowed_extensions;
      const auto id = std::find_if(ids.begin(), ids.end(),
                                   [](const std::string& each) { return is_addon_id(each); });
      if (id != ids.end()) return *id;
    }
  }
  return "ADDON_ID";
}

namespace {

std::string stale_detail(const DoctorContext& context, const Browser& browser,
                         const std::string& file) {
  if (is_flatpak(browser)) {
    return flatpak_stale_detail(browser, file, context.paths, context.copy_text).value_or(file);
  }
  if (browser.family == BrowserFamily::kChromium) {
    return file + " differs from the host manifest copy, and " + std::string(browser.name) +
           " reads this one";
  }
  return file + " points at " + kestrovin_manifest_path(file, browser.family).value_or("?") +
         ", not at the host: " + std::string(browser.name) + " would start the wrong program";
}

// How an installed browser beyond the four stands; nullopt for the four, for one not
// installed, and without a directory for its manifest (the configuration check says why).
std::optional<Finding> further_browser_finding(const DoctorContext& context,
                                               const BrowserStatus& status) {
  const Browser& browser = *status.browser;
  if (browser.registration == Registration::kAlways || !status.installed || !status.manifest) {
    return std::nullopt;
  }
  const std::string& file = *status.manifest;
  const std::string check = is_flatpak(browser) ? "flatpak" : "other-browser";
  const std::string subject = std::string(browser.name) + " manifest";
  const std::string run =
      "run: " + context.register_command("--browser " + std::string(browser.key),
                                         registered_id(context, browser, file));
  switch (status.state) {
    case BrowserState::kRegistered:
      return ok_finding(check, subject,
                        is_flatpak(browser) && context.paths.home()
                            ? file + ", which starts the host through " +
                                  flatpak_wrapper_file(browser, *context.paths.home())
                            : file);
    case BrowserState::kOutOfDate:
      return problem_finding(check, subject, stale_detail(context, browser, file), run);
    case BrowserState::kNotRegistered:
      break;
  }
  const bool stands = path_exists(file);
  return warning_finding(
      check, subject,
      "installed (" + *status.installed + "), but " + file +
          (stands ? " is not a Kestrovin manifest: " : " is missing: ") +
          std::string(browser.name) + " answers " +
          (browser.family == BrowserFamily::kChromium ? std::string(kHostNotFoundAnswer)
                                                      : firefox_not_found_answer()),
      stands ? "move it away, then " + run : run);
}

void append(std::vector<Finding>& to, std::vector<Finding> from) {
  for (Finding& finding : from) to.push_back(std::move(finding));
}

}  // namespace

std::vector<Finding> browser_findings(const DoctorContext& context) {
  const std::vector<BrowserStatus> statuses =
      browser_statuses(context.paths, context.env, context.system_root);
  std::vector<Finding> findings = system_location_findings(context);
  const std::size_t before = findings.size();
  for (const BrowserStatus& status : statuses) {
    if (std::optional<Finding> finding = further_browser_finding(context, status)) {
      findings.push_back(std::move(*finding));
    }
  }
  append(findings, sandbox_findings(context));
  append(findings, profile_findings(context, statuses));
  if (findings.size() == before) {
    findings.push_back(ok_finding("other-browser", "other browsers",
                                  "no other installed browser, no Flatpak or Snap browser and "
                                  "no profile moved by CHROME_CONFIG_HOME or --user-data-dir "
                                  "found"));
  }
  return findings;
}

}  // namespace kestrovin
