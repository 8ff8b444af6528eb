#include "host_tool/doctor_profiles.h"

#include <string>
#include <string_view>

#include "base/file_status.h"
#include "base/text.h"
#include "host_tool/browser_processes.h"
#include "registration/given_paths.h"
#include "registration/manifest_locations.h"

namespace kestrovin {
namespace {

std::string chromium_id(const DoctorContext& context) {
  return context.extension_id.value_or("EXTENSION_ID");
}

// ", which is up to date", ", which is missing", ...: what `file` holds.
std::string manifest_words(const std::string& file, BrowserState state) {
  switch (state) {
    case BrowserState::kRegistered:
      return ", which is up to date";
    case BrowserState::kOutOfDate:
      return ", which differs from the host manifest copy";
    case BrowserState::kNotRegistered:
      break;
  }
  return path_exists(file) ? ", which is not a Kestrovin manifest" : ", which is missing";
}

// The fix that registers the manifest directories `dirs`: the `register --dir` command, or,
// where the tool cannot take one of them, why no command can and what to do `instead`.
std::string register_dirs_fix(const DoctorContext& context, const std::vector<std::string>& dirs,
                              std::string_view instead) {
  std::string options;
  for (const std::string& dir : dirs) {
    if (Result<std::string> taken = absolute_manifest_dir(dir); !taken) {
      return "no command can fix it: the tool refuses this directory (" + taken.error() + "); " +
             std::string(instead);
    }
    options += (options.empty() ? "--dir " : " --dir ") + shell_word(dir);
  }
  return "run: " + context.register_command(options, chromium_id(context));
}

// The rows CHROME_CONFIG_HOME moves that are installed (or have a directory under it);
// the four's when none is.
std::vector<const Browser*> moved_browsers(const std::vector<BrowserStatus>& statuses,
                                           const std::string& chrome_config_home) {
  std::vector<const Browser*> moved;
  for (const bool fallback : {false, true}) {
    for (const BrowserStatus& status : statuses) {
      const Browser& browser = *status.browser;
      if (browser.family != BrowserFamily::kChromium || !browser.follows_chrome_config_home) {
        continue;
      }
      const bool chosen =
          fallback ? browser.registration == Registration::kAlways
                   : status.installed ||
                         is_directory(join_path(chrome_config_home, browser.profile_dir));
      if (chosen) moved.push_back(&browser);
    }
    if (!moved.empty()) break;
  }
  return moved;
}

std::optional<Finding> chrome_config_home_finding(const DoctorContext& context,
                                                  const std::vector<BrowserStatus>& statuses) {
  const std::optional<std::string> value = context.env.get("CHROME_CONFIG_HOME");
  if (!value) return std::nullopt;
  std::vector<std::string_view> names;
  std::vector<std::string_view> unregistered;
  std::vector<std::string> dirs;
  for (const Browser* browser : moved_browsers(statuses, *value)) {
    std::string dir = manifest_dir_under(*browser, *value);
    names.push_back(browser->name);
    if (manifest_state(*browser, manifest_file_in(dir), context.paths, context.copy_text) !=
        BrowserState::kRegistered) {
      unregistered.push_back(browser->name);
      dirs.push_back(std::move(dir));
    }
  }
  const std::string check = "chrome-config-home";
  const std::string subject = "CHROME_CONFIG_HOME";
  if (unregistered.empty()) {
    return ok_finding(check, subject,
                      "is set to " + *value +
                          ", and each browser that follows it is registered there: " +
                          listed(names) + " (Brave ignores it)");
  }
  return warning_finding(
      check, subject,
      "is set to " + *value +
          ": Chromium-family browsers other than Brave look for manifests under it, not "
          "under " +
          context.paths.base().value_or("the configuration base") + ", and " +
          listed(unregistered) + (unregistered.size() > 1 ? " are" : " is") +
          " not registered there",
      register_dirs_fix(context, dirs, "set CHROME_CONFIG_HOME to a directory that it takes"));
}

Finding user_data_dir_finding(const DoctorContext& context, const RunningProfile& profile) {
  const Browser& browser = *profile.browser;
  const std::string subject = "profile " + profile.user_data_dir;
  const std::string runs = std::string(browser.name) + " (process " + profile.pid +
                           ") runs with --user-data-dir=" + profile.user_data_dir;
  if (!browser.follows_user_data_dir) {
    return ok_finding("user-data-dir", subject,
                      runs + ", but " + std::string(browser.name) +
                          " reads its manifests from its default directory all the same: "
                          "nothing to register there");
  }
  const std::string dir = join_path(profile.user_data_dir, browser.manifest_subdir);
  const std::string file = manifest_file_in(dir);
  const BrowserState state = manifest_state(browser, file, context.paths, context.copy_text);
  const std::string detail = runs + " and reads " + file + manifest_words(file, state);
  if (state == BrowserState::kRegistered) return ok_finding("user-data-dir", subject, detail);
  return warning_finding("user-data-dir", subject, detail,
                         register_dirs_fix(context, {dir},
                                           "start " + std::string(browser.name) +
                                               " with a --user-data-dir that it takes"));
}

}  // namespace

std::vector<Finding> profile_findings(const DoctorContext& context,
                                      const std::vector<BrowserStatus>& statuses) {
  std::vector<Finding> findings;
  if (std::optional<Finding> finding = chrome_config_home_finding(context, statuses)) {
    findings.push_back(std::move(*finding));
  }
  for (const RunningProfile& profile : running_profiles(context.system_root)) {
    findings.push_back(user_data_dir_finding(context, profile));
  }
  return findings;
}

}  // namespace kestrovin
