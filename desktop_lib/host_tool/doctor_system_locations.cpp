#include "host_tool/doctor_system_locations.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_status.h"
#include "base/files.h"
#include "base/text.h"
#include "host_tool/browser_status.h"
#include "json/json_reader.h"
#include "registration/manifest_locations.h"
#include "registration/native_manifest.h"

namespace kestrovin {
namespace {

// One system directory of the table (of manifests or of policies) and who reads it.
struct SharedDirectory {
  std::string_view dir;
  const Browser* first;                   // the first row that names it: the subject's name
  std::vector<std::string_view> readers;  // the names of those of the four that read it
};

std::vector<SharedDirectory> shared_directories(RowText Browser::*field) {
  std::vector<SharedDirectory> dirs;
  for (const Browser& browser : browser_table()) {
    const std::string_view dir = browser.*field;
    if (dir.empty()) continue;
    auto found = std::find_if(dirs.begin(), dirs.end(),
                              [&](const SharedDirectory& d) { return d.dir == dir; });
    if (found == dirs.end()) {
      dirs.push_back(SharedDirectory{.dir = dir, .first = &browser, .readers = {}});
      found = dirs.end() - 1;
    }
    if (browser.registration == Registration::kAlways) found->readers.push_back(browser.name);
  }
  return dirs;
}

// "Google Chrome and Brave", "Chromium", "Firefox": the browsers that read `location`.
std::string readers(const SharedDirectory& location) {
  if (location.readers.empty()) return std::string(location.first->name);
  return listed(location.readers);
}

// "Google Chrome and Brave use", "Chromium uses", "Firefox uses".
std::string readers_use(const SharedDirectory& location) {
  return readers(location) + (location.readers.size() > 1 ? " use" : " uses");
}

std::string system_manifest_subject(const SharedDirectory& location) {
  return std::string(location.first->name) + " system manifest";
}

// The first directory on the way to `location` (under the system root) that stands but
// that this user cannot search, or nullopt.
std::optional<std::string> closed_directory(const DoctorContext& context,
                                            const SharedDirectory& location) {
  std::string dir = context.system_root;
  for (const std::string_view part : split(location.dir, '/')) {
    if (part.empty()) continue;
    dir = join_path(dir.empty() ? "/" : dir, part);
    if (!is_directory(dir)) return std::nullopt;
    if (!user_can_search_directory(dir)) return dir;
  }
  return std::nullopt;
}

// A system-wide manifest, or its directory, made with root's umask (before the tool set
// the modes itself): closed to this user's browser, or open to any user's changes.
std::optional<Finding> system_manifest_access_finding(const DoctorContext& context,
                                                      const SharedDirectory& location) {
  const std::string subject = system_manifest_subject(location);
  const std::string dir = context.system_path(location.dir);
  const std::string file = manifest_file_in(dir);
  const auto mode_words = [](const std::string& path) {
    return " (mode " + octal_mode(permission_bits(path).value_or(0)) + ")";
  };
  if (const std::optional<std::string> closed = closed_directory(context, location)) {
    return warning_finding("system-manifest", subject,
                           *closed + " cannot be searched by you" + mode_words(*closed) + ": " +
                               readers(location) + " cannot read a system-wide manifest in " + dir,
                           "as root, run: chmod a+rx " + shell_word(*closed));
  }
  if (!path_exists(file)) return std::nullopt;
  if (!user_can_read(file)) {
    return warning_finding("system-manifest", subject,
                           file + " cannot be read by you" + mode_words(file) + ": " +
                               readers(location) + " cannot use it",
                           "as root, run: chmod a+r " + shell_word(file));
  }
  const auto others_may_write = [](const std::string& path) {
    const unsigned mode = permission_bits(path).value_or(0);
    return (mode & S_IWOTH) != 0 && (mode & S_ISVTX) == 0;
  };
  if (others_may_write(file) || others_may_write(dir)) {
    return problem_finding("system-manifest", subject,
                           file + " can be rewritten by any user" + mode_words(file) + ", in " +
                               dir + mode_words(dir) + ": " + readers(location) +
                               " would start whatever program it named",
                           "as root, run: chmod go-w " + shell_word(dir) + " " + shell_word(file));
  }
  return std::nullopt;
}

std::optional<Finding> system_manifest_finding(const DoctorContext& context,
                                               const SharedDirectory& location) {
  if (std::optional<Finding> finding = system_manifest_access_finding(context, location)) {
    return finding;
  }
  const std::string file = manifest_file_in(context.system_path(location.dir));
  if (!path_exists(file)) return std::nullopt;
  const std::string remove = "remove it (as root) unless an administrator put it there on purpose";
  if (location.first->family == BrowserFamily::kFirefox) {
    // Firefox reads it only where the user's own directory holds no manifest of the host.
    if (manifest_state(*location.first, file, context.paths, context.copy_text) ==
        BrowserState::kRegistered) {
      return ok_finding("system-manifest", system_manifest_subject(location),
                        file + " is a Firefox manifest of this host");
    }
    return warning_finding(
        "system-manifest", system_manifest_subject(location),
        file + " also defines " + std::string(kHostName) +
            ", not as a Firefox manifest of this host: " + readers_use(location) +
            " it wherever the per-user directory holds none",
        remove);
  }
  Result<std::string> text = read_text_file(file);
  if (text && context.copy_text && *text == *context.copy_text) {
    return ok_finding("system-manifest", system_manifest_subject(location),
                      file + " is the same as the host manifest copy");
  }
  return warning_finding(
      "system-manifest", system_manifest_subject(location),
      file + " also defines " + std::string(kHostName) + ": " + readers_use(location) +
          " it whenever the per-user manifest cannot be used, and only it under a policy "
          "that turns off per-user hosts",
      remove);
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

std::vector<Finding> policy_findings(const DoctorContext& context,
                                     const SharedDirectory& location) {
  std::vector<Finding> findings;
  for (const std::string& file : json_files_in(context.system_path(location.dir))) {
    Result<std::string> text = read_text_file(file);
    if (!text) continue;
    Result<JsonValue> policy = parse_json(*text);
    if (!policy || !policy->is_object()) continue;  // the browser skips it as well
    if (std::optional<std::string> objection = policy_objection(*policy)) {
      findings.push_back(problem_finding(
          "browser-policy", std::string(location.first->name) + " policy", file + " " + *objection,
          "ask the administrator to lift the policy, or to install " +
              context.paths.host_manifest_copy() + " as " +
              manifest_file_in(context.system_path(location.first->system_dir))));
    }
  }
  return findings;
}

}  // namespace

std::vector<Finding> system_location_findings(const DoctorContext& context) {
  std::vector<Finding> findings;
  for (const SharedDirectory& location : shared_directories(&Browser::system_dir)) {
    if (std::optional<Finding> finding = system_manifest_finding(context, location)) {
      findings.push_back(std::move(*finding));
    }
  }
  for (const SharedDirectory& location : shared_directories(&Browser::policy_dir)) {
    for (Finding& finding : policy_findings(context, location)) {
      findings.push_back(std::move(finding));
    }
  }
  if (findings.empty()) {
    findings.push_back(ok_finding("system-manifest", "system locations",
                                  "no system-wide manifest or policy stands in the way"));
  }
  return findings;
}

}  // namespace kestrovin
