#include "host_tool/doctor_browsers.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/text.h"
#include "host_tool/path_checks.h"
#include "json/json_reader.h"
#include "registration/manifest_files.h"
#include "registration/native_manifest.h"

namespace kestrovin {
namespace {

// Where each browser looks when the per-user manifest cannot be used, and where an
// administrator's policies live.
struct SystemLocation {
  std::string_view browser;
  std::string_view manifests;
  std::string_view policies;
};
constexpr SystemLocation kSystemLocations[] = {
    {"Google Chrome", "/etc/opt/chrome/native-messaging-hosts", "/etc/opt/chrome/policies/managed"},
    {"Chromium", "/etc/chromium/native-messaging-hosts", "/etc/chromium/policies/managed"},
    {"Brave", "/etc/opt/brave.com/brave/native-messaging-hosts", "/etc/brave/policies/managed"},
    {"Microsoft Edge", "/etc/opt/edge/native-messaging-hosts", "/etc/opt/edge/policies/managed"},
};

struct Packaged {
  std::string_view browser;
  std::string_view name;  // the Flatpak application id or the snap name
};
constexpr Packaged kFlatpaks[] = {{"Google Chrome", "com.google.Chrome"},
                                  {"Chromium", "org.chromium.Chromium"},
                                  {"Brave", "com.brave.Browser"},
                                  {"Microsoft Edge", "com.microsoft.Edge"}};
constexpr Packaged kSnaps[] = {{"Chromium", "chromium"}, {"Brave", "brave"}};

// Chromium-family browsers with their own configuration directory (under the base) that
// the host does not write a manifest for.
struct OtherBrowser {
  std::string_view browser;
  std::string_view config_dir;
  std::string_view program;  // in /usr/bin
};
constexpr OtherBrowser kOtherBrowsers[] = {
    {"Vivaldi", "vivaldi", "vivaldi"},
    {"Opera", "opera", "opera"},
    {"Google Chrome Beta", "google-chrome-beta", "google-chrome-beta"},
    {"Google Chrome Dev", "google-chrome-unstable", "google-chrome-unstable"},
    {"Microsoft Edge Beta", "microsoft-edge-beta", "microsoft-edge-beta"},
    {"Microsoft Edge Dev", "microsoft-edge-dev", "microsoft-edge-dev"},
    {"Brave Beta", "BraveSoftware/Brave-Browser-Beta", "brave-browser-beta"},
    {"Brave Nightly", "BraveSoftware/Brave-Browser-Nightly", "brave-browser-nightly"},
};

std::optional<Finding> chrome_config_home_finding(const DoctorContext& context) {
  const std::optional<std::string> value = context.env.get("CHROME_CONFIG_HOME");
  if (!value) return std::nullopt;
  return warning_finding("chrome-config-home", "CHROME_CONFIG_HOME",
                         "is set to " + *value +
                             ": Chromium-family browsers look for manifests under it, not under " +
                             context.paths.base().value_or("the configuration base"),
                         "unset CHROME_CONFIG_HOME, or copy " + context.paths.host_manifest_copy() +
                             " to " + join_path(*value, "<browser>/NativeMessagingHosts/") +
                             std::string(kBrowserManifestFileName));
}

std::optional<Finding> system_manifest_finding(const DoctorContext& context,
                                               const SystemLocation& location) {
  const std::string file =
      join_path(context.system_path(location.manifests), kBrowserManifestFileName);
  if (!path_exists(file)) return std::nullopt;
  Result<std::string> text = read_text_file(file);
  if (text && context.copy_text && *text == *context.copy_text) {
    return ok_finding("system-manifest", std::string(location.browser) + " system manifest",
                      file + " is the same as the host manifest copy");
  }
  return warning_finding(
      "system-manifest", std::string(location.browser) + " system manifest",
      file + " also defines " + std::string(kHostName) + ": " + std::string(location.browser) +
          " uses it whenever the per-user manifest cannot be used, and only it under a policy "
          "that turns off per-user hosts",
      "remove it (as root) unless an administrator put it there on purpose");
}

bool lists(const JsonValue* list, std::string_view entry) {
  if (list == nullptr || !list->is_array()) return false;
  return std::any_of(list->as_array().begin(), list->as_array().end(),
                     [&](const JsonValue& v) { return v.is_string() && v.as_string() == entry; });
}

// The policy file's objection to the per-user manifest, if it has one.
std::optional<std::string> policy_objection(const JsonValue& policy) {
  const JsonValue* user_level = policy.find("NativeMessagingUserLevelHosts");
  if (user_level != nullptr && user_level->kind() == JsonValue::Kind::kBool &&
      !user_level->as_bool()) {
    return "sets NativeMessagingUserLevelHosts to false: per-user manifests are ignored";
  }
  const JsonValue* blocklist = policy.find("NativeMessagingBlocklist");
  if ((lists(blocklist, "*") || lists(blocklist, kHostName)) &&
      !lists(policy.find("NativeMessagingAllowlist"), kHostName)) {
    return "blocks " + std::string(kHostName) + " in NativeMessagingBlocklist";
  }
  return std::nullopt;
}

std::vector<std::string> json_files_in(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() == ".json") files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<Finding> policy_findings(const DoctorContext& context, const SystemLocation& location) {
  std::vector<Finding> findings;
  for (const std::string& file : json_files_in(context.system_path(location.policies))) {
    Result<std::string> text = read_text_file(file);
    if (!text) continue;
    Result<JsonValue> policy = parse_json(*text);
    if (!policy || !policy->is_object()) continue;  // the browser skips it as well
    if (std::optional<std::string> objection = policy_objection(*policy)) {
      findings.push_back(problem_finding(
          "browser-policy", std::string(location.browser) + " policy", file + " " + *objection,
          "ask the administrator to lift the policy, or to install " +
              context.paths.host_manifest_copy() + " as " +
              join_path(context.system_path(location.manifests), kBrowserManifestFileName)));
    }
  }
  return findings;
}

// The first of `places` that exists.
std::optional<std::string> first_existing(const std::vector<std::optional<std::string>>& places) {
  for (const std::optional<std::string>& place : places) {
    if (place && path_exists(*place)) return place;
  }
  return std::nullopt;
}

std::optional<Finding> flatpak_finding(const DoctorContext& context, const Packaged& app) {
  const std::string id(app.name);
  const std::optional<std::string> found = first_existing(
      {context.system_path("/var/lib/flatpak/app/" + id),
       context.home_path(".local/share/flatpak/app/" + id), context.home_path(".var/app/" + id)});
  if (!found) return std::nullopt;
  return warning_finding(
      "flatpak", std::string(app.browser) + " (Flatpak)",
      *found +
          " exists: a Flatpak browser runs sandboxed, cannot start the "
          "host and reads manifests only inside ~/.var/app/" +
          id,
      "use " + std::string(app.browser) + " installed from its .deb package with Kestrovin");
}

std::optional<Finding> snap_finding(const DoctorContext& context, const Packaged& snap) {
  const std::string name(snap.name);
  const std::optional<std::string> found =
      first_existing({context.system_path("/snap/" + name), context.home_path("snap/" + name)});
  if (!found) return std::nullopt;
  return warning_finding(
      "snap", std::string(snap.browser) + " (Snap)",
      *found +
          " exists: a Snap browser runs confined, cannot start the host "
          "and reads manifests only inside ~/snap/" +
          name,
      "use " + std::string(snap.browser) + " installed from a .deb package with Kestrovin");
}

std::optional<Finding> other_browser_finding(const DoctorContext& context,
                                             const OtherBrowser& other) {
  const std::optional<std::string> config =
      context.paths.base() ? std::optional(join_path(*context.paths.base(), other.config_dir))
                           : std::nullopt;
  const std::optional<std::string> found =
      first_existing({config, context.system_path("/usr/bin/" + std::string(other.program))});
  if (!found) return std::nullopt;
  const std::string dir = join_path(config.value_or("~/.config/" + std::string(other.config_dir)),
                                    "NativeMessagingHosts");
  const std::string file = join_path(dir, kBrowserManifestFileName);
  Result<std::string> text = read_text_file(file);
  if (text && context.copy_text && *text == *context.copy_text) {
    return ok_finding("other-browser", std::string(other.browser),
                      file + " was copied by hand and is up to date");
  }
  return warning_finding("other-browser", std::string(other.browser),
                         "installed (" + *found +
                             ") but the host registers only for Google Chrome, Chromium, " +
                             "Brave and Microsoft Edge",
                         "mkdir -p " + dir + " && cp " + context.paths.host_manifest_copy() + " " +
                             file + " (again after each registration)");
}

template <class Item, std::size_t N, class Check>
void collect(const DoctorContext& context, const Item (&items)[N], Check check,
             std::vector<Finding>& findings) {
  for (const Item& item : items) {
    if (std::optional<Finding> finding = check(context, item))
      findings.push_back(std::move(*finding));
  }
}

}  // namespace

std::vector<Finding> browser_findings(const DoctorContext& context) {
  std::vector<Finding> findings;
  if (std::optional<Finding> finding = chrome_config_home_finding(context)) {
    findings.push_back(std::move(*finding));
  }
  const std::size_t before_system = findings.size();
  collect(context, kSystemLocations, system_manifest_finding, findings);
  for (const SystemLocation& location : kSystemLocations) {
    for (Finding& finding : policy_findings(context, location))
      findings.push_back(std::move(finding));
  }
  if (findings.size() == before_system) {
    findings.push_back(ok_finding("system-manifest", "system locations",
                                  "no system-wide manifest or policy stands in the way"));
  }
  const std::size_t before = findings.size();
  collect(context, kFlatpaks, flatpak_finding, findings);
  collect(context, kSnaps, snap_finding, findings);
  collect(context, kOtherBrowsers, other_browser_finding, findings);
  if (findings.size() == before) {
    findings.push_back(ok_finding("other-browser", "other browsers",
                                  "no Flatpak, Snap or unsupported Chromium-family browser found"));
  }
  return findings;
}

}  // namespace kestrovin
