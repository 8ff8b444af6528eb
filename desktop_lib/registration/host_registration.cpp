#include "registration/host_registration.h"

#include <unistd.h>

#include "base/file_lock.h"
#include "base/files.h"
#include "base/path_file.h"
#include "base/text.h"
#include "registration/browser_presence.h"
#include "registration/extension_ids.h"
#include "registration/extension_registration.h"
#include "registration/flatpak_apps.h"
#include "registration/flatpak_wrapper.h"
#include "registration/given_paths.h"
#include "registration/manifest_dirs_record.h"
#include "registration/manifest_files.h"
#include "registration/manifest_locations.h"

namespace kestrovin {
namespace {

// The browsers to register for: those named, else those the host always writes (Chromium
// family), Firefox, and every other installed one of the id's family (a Flatpak only where
// there is a HOME to hold its manifest).
std::vector<const Browser*> chosen_browsers(const RegisterCommand& command,
                                            const RegistrationContext& context) {
  std::vector<const Browser*> chosen;
  for (const std::string& key : command.browsers) chosen.push_back(find_browser(key));
  if (!chosen.empty()) return chosen;
  for (const Browser& browser : browser_table()) {
    if (browser.family != command.family) continue;
    if (is_flatpak(browser) && !context.paths.home()) continue;
    // Firefox has a row of its own only: it is written as the four are.
    if (browser.registration == Registration::kAlways ||
        (browser.family == BrowserFamily::kFirefox && !is_flatpak(browser)) ||
        installed_browser_evidence(browser, context.paths, context.env, context.system_root)) {
      chosen.push_back(&browser);
    }
  }
  return chosen;
}

// Why a user's manifest of `browser` has nowhere to go.
std::string no_user_manifest(const Browser& browser) {
  if (is_flatpak(browser)) return "HOME is not set: no manifest for " + std::string(browser.name);
  return browser.family == BrowserFamily::kFirefox ? "HOME is not set: no Firefox manifest"
                                                   : "Could not resolve config dir";
}

// The manifest files (and wrappers) for `browsers` and the directories given, for the scope
// asked for. A browser installed as a Flatpak has no system-wide directory.
Result<std::vector<ManifestTarget>> targets_of(const std::vector<const Browser*>& browsers,
                                               const std::vector<std::string>& dirs, Scope scope,
                                               const RegistrationContext& context) {
  std::vector<ManifestTarget> targets;
  for (const Browser* browser : browsers) {
    if (scope == Scope::kSystem) {
      if (std::optional<std::string> file = system_manifest_file(*browser, context.system_root)) {
        add_manifest_target(targets, {.file = std::move(*file), .wrapper = {}});
      }
      continue;
    }
    std::optional<ManifestTarget> target = user_manifest_target(*browser, context.paths);
    if (!target) return fail(no_user_manifest(*browser));
    add_manifest_target(targets, std::move(*target));
  }
  for (const std::string& dir : dirs) {
    add_manifest_target(targets, {.file = manifest_file_in(dir), .wrapper = {}});
  }
  return targets;
}

// A Flatpak named for system-wide registration: its sandbox would never read it there.
Result<void> check_system_browsers(const RegisterCommand& command) {
  if (command.scope != Scope::kSystem) return {};
  for (const std::string& key : command.browsers) {
    if (is_flatpak(*find_browser(key))) {
      return fail(key +
                  " reads manifests only inside its sandbox, in each user's home: register it "
                  "without --system");
    }
  }
  return {};
}

// The directories given, absolute.
Result<std::vector<std::string>> absolute_dirs(const std::vector<std::string>& given) {
  std::vector<std::string> dirs;
  for (const std::string& dir : given) {
    Result<std::string> absolute = absolute_manifest_dir(dir);
    if (!absolute) return fail(std::move(absolute.error()));
    if (absolute->size() > kMaxRecordedDirBytes) {
      return fail("--dir is longer than " + std::to_string(kMaxRecordedDirBytes) +
                  " bytes, too long for a browser to open its manifest: " + *absolute);
    }
    dirs.push_back(std::move(*absolute));
  }
  return dirs;
}

Result<void> record_host_path(const ConfigPaths& paths, const std::string& host_path) {
  if (Result<void> made = paths.create_dir(); !made) {
    return fail("could not write " + paths.host_exe_path_file() + ": " + made.error());
  }
  return write_path_file(paths.host_exe_path_file(), host_path);
}

// Manifests that are their own record: each gets `entry` added, under the scope's lock, and
// names the host, or the wrapper that starts it.
Result<void> add_to_each(Scope scope, const RegistrationContext& context,
                         const std::vector<ManifestTarget>& targets, BrowserFamily family,
                         const std::string& host_path, const std::string& entry) {
  const Result<std::optional<FileLock>> lock = lock_scope(scope, context);
  if (!lock) return fail(lock.error());
  for (const ManifestTarget& target : targets) {
    KV_TRY(install_wrapper_of(target, host_path));
    KV_TRY(add_to_manifest(target.file, family, target.wrapper.value_or(host_path), entry, scope));
  }
  return {};
}

// Records `dirs` in the scope's record before any manifest is written there, so that no
// manifest is ever left where neither unregistering nor a later registration looks.
Result<void> record_dirs(Scope scope, const RegistrationContext& context,
                         const std::vector<std::string>& dirs) {
  const std::string record = scope_manifest_dirs_file(scope, context);
  const std::string record_dir = record.substr(0, record.rfind('/'));
  if (Result<void> made = create_directories(record_dir, directory_mode_of(scope)); !made) {
    return fail("could not write " + record + ": " + made.error());
  }
  const Result<std::optional<FileLock>> lock = lock_scope(scope, context);
  if (!lock) return fail(lock.error());
  return add_to_manifest_dirs_record(record, dirs, scope);
}

// Nothing is written where a manifest of the other family stands: it would lose its list.
Result<void> check_families(const std::vector<ManifestTarget>& targets, BrowserFamily family) {
  for (const ManifestTarget& target : targets) KV_TRY(check_family_of(target.file, family));
  return {};
}

// Whether the Flatpak `browser` may talk to the session's Flatpak service, granted first when
// it may not and `spawn` asks for it.
RegisteredFlatpak spawn_permission(const Browser& browser, const RegistrationContext& context,
                                   FlatpakSpawn spawn) {
  const auto access = [&] {
    return flatpak_bus_access(browser, context.env, context.system_root, kFlatpakServiceName);
  };
  RegisteredFlatpak registered{
      .browser = &browser, .access = access(), .granted_now = false, .grant_failure = {}};
  if (spawn != FlatpakSpawn::kGrant || (registered.access && registered.access->may_talk)) {
    return registered;
  }
  if (Result<void> granted = grant_flatpak_talk(browser, kFlatpakServiceName, context.env);
      !granted) {
    registered.grant_failure = std::move(granted.error());
    return registered;
  }
  registered.access = access();
  registered.granted_now = registered.access && registered.access->may_talk;
  return registered;
}

// What the Flatpaks among `browsers` may do, once granted what `spawn` asks for.
std::vector<RegisteredFlatpak> registered_flatpaks(const std::vector<const Browser*>& browsers,
                                                   const RegistrationContext& context,
                                                   FlatpakSpawn spawn) {
  std::vector<RegisteredFlatpak> flatpaks;
  for (const Browser* browser : browsers) {
    if (is_flatpak(*browser)) flatpaks.push_back(spawn_permission(*browser, context, spawn));
  }
  return flatpaks;
}

// The files written for `targets`: each manifest, then its wrapper.
std::vector<std::string> files_of(const std::vector<ManifestTarget>& targets) {
  std::vector<std::string> files;
  for (const ManifestTarget& target : targets) {
    files.push_back(target.file);
    if (target.wrapper) files.push_back(*target.wrapper);
  }
  return files;
}

}  // namespace

Result<void> check_browser_keys(const std::vector<std::string>& keys, BrowserFamily family) {
  for (const std::string& key : keys) {
    const Browser* browser = find_browser(key);
    if (browser == nullptr) {
      std::string known;
      for (const Browser& b : browser_table()) {
        known += (known.empty() ? "" : ", ") + std::string(b.key);
      }
      return fail("unknown browser: " + key + " (known: " + known + ")");
    }
    if (browser->family != family) {
      return fail(key + " takes a " + std::string(id_kind(browser->family)) + ", not a " +
                  std::string(id_kind(family)));
    }
  }
  return {};
}

Result<RegisterOutcome> register_host(const RegistrationContext& context,
                                      const RegisterCommand& command) {
  const bool chromium = command.family == BrowserFamily::kChromium;
  if (chromium) KV_TRY(validate_extension_id(command.extension_id));
  KV_TRY(check_browser_keys(command.browsers, command.family));
  Result<std::string> host_path = absolute_path(command.host_path, "host path");
  if (!host_path) return fail(std::move(host_path.error()));
  Result<std::vector<std::string>> dirs = absolute_dirs(command.dirs);
  if (!dirs) return fail(std::move(dirs.error()));
  if (command.scope == Scope::kSystem && ::geteuid() != 0) {
    return fail(
        "--system writes the system-wide directories, which only root may do: run it "
        "with sudo");
  }
  KV_TRY(check_system_browsers(command));
  const ConfigPaths& paths = context.paths;
  const std::vector<const Browser*> browsers = chosen_browsers(command, context);
  Result<std::vector<ManifestTarget>> targets = targets_of(browsers, *dirs, command.scope, context);
  if (!targets) return fail(std::move(targets.error()));
  KV_TRY(check_families(*targets, command.family));
  if (!dirs->empty()) KV_TRY(record_dirs(command.scope, context, *dirs));

  RegisterOutcome outcome{
      .host_path = *host_path,
      .registered = chromium ? extension_origin(trim_white_space(command.extension_id))
                             : command.extension_id,
      .written = {},
      .refreshed = {},
      .warnings = {},
      .flatpaks = {}};
  if (command.scope == Scope::kUser) KV_TRY(record_host_path(paths, *host_path));
  if (command.scope == Scope::kUser && chromium) {
    Refreshed refreshed;
    KV_TRY(register_extension_origin_at(paths, command.extension_id, *targets, refreshed));
    outcome.written.push_back(paths.host_manifest_copy());
    outcome.refreshed = std::move(refreshed.files);
    outcome.warnings = std::move(refreshed.failures);
  } else {
    KV_TRY(add_to_each(command.scope, context, *targets, command.family, *host_path,
                       outcome.registered));
  }
  const std::vector<std::string> files = files_of(*targets);
  outcome.written.insert(outcome.written.end(), files.begin(), files.end());
  if (command.scope == Scope::kUser) {
    outcome.flatpaks = registered_flatpaks(browsers, context, command.flatpak_spawn);
  }
  return outcome;
}

}  // namespace kestrovin
