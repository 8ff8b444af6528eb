#include "registration/host_registration.h"

#include <unistd.h>

#include "base/file_lock.h"
#include "base/files.h"
#include "base/path_file.h"
#include "base/text.h"
#include "registration/browser_presence.h"
#include "registration/extension_ids.h"
#include "registration/extension_registration.h"
#include "registration/given_paths.h"
#include "registration/manifest_dirs_record.h"
#include "registration/manifest_files.h"
#include "registration/manifest_locations.h"

namespace kestrovin {
namespace {

// The browsers to register for: those named, else those the host always writes (Chromium
// family) and every other installed one of the id's family.
std::vector<const Browser*> chosen_browsers(const RegisterCommand& command,
                                            const RegistrationContext& context) {
  std::vector<const Browser*> chosen;
  for (const std::string& key : command.browsers) chosen.push_back(find_browser(key));
  if (!chosen.empty()) return chosen;
  for (const Browser& browser : browser_table()) {
    if (browser.family != command.family) continue;
    // Firefox has a row of its own only: it is written as the four are.
    if (browser.registration == Registration::kAlways ||
        browser.family == BrowserFamily::kFirefox ||
        installed_browser_evidence(browser, context.paths, context.env, context.system_root)) {
      chosen.push_back(&browser);
    }
  }
  return chosen;
}

// The manifest files for `browsers` and the directories given, for the scope asked for.
Result<std::vector<std::string>> target_files(const std::vector<const Browser*>& browsers,
                                              const std::vector<std::string>& dirs, Scope scope,
                                              const RegistrationContext& context) {
  std::vector<std::string> files;
  for (const Browser* browser : browsers) {
    if (scope == Scope::kSystem) {
      if (std::optional<std::string> file = system_manifest_file(*browser, context.system_root)) {
        add_manifest_file(files, std::move(*file));
      }
      continue;
    }
    const std::optional<std::string> dir = user_manifest_dir(*browser, context.paths);
    if (!dir) {
      return fail(browser->family == BrowserFamily::kFirefox
                      ? "HOME is not set: no Firefox manifest"
                      : "Could not resolve config dir");
    }
    add_manifest_file(files, manifest_file_in(*dir));
  }
  for (const std::string& dir : dirs) add_manifest_file(files, manifest_file_in(dir));
  return files;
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

// Manifests that are their own record: each gets `entry` added, under the scope's lock.
Result<void> add_to_each(Scope scope, const RegistrationContext& context,
                         const std::vector<std::string>& files, BrowserFamily family,
                         const std::string& host_path, const std::string& entry) {
  const Result<std::optional<FileLock>> lock = lock_scope(scope, context);
  if (!lock) return fail(lock.error());
  for (const std::string& file : files) {
    KV_TRY(add_to_manifest(file, family, host_path, entry, scope));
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
Result<void> check_families(const std::vector<std::string>& files, BrowserFamily family) {
  for (const std::string& file : files) KV_TRY(check_family_of(file, family));
  return {};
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
  const ConfigPaths& paths = context.paths;
  Result<std::vector<std::string>> files =
      target_files(chosen_browsers(command, context), *dirs, command.scope, context);
  if (!files) return fail(std::move(files.error()));
  KV_TRY(check_families(*files, command.family));
  if (!dirs->empty()) KV_TRY(record_dirs(command.scope, context, *dirs));

  RegisterOutcome outcome{
      .host_path = *host_path,
      .registered = chromium ? extension_origin(trim_white_space(command.extension_id))
                             : command.extension_id,
      .written = {},
      .refreshed = {},
      .warnings = {}};
  if (command.scope == Scope::kUser) KV_TRY(record_host_path(paths, *host_path));
  if (command.scope == Scope::kUser && chromium) {
    Refreshed refreshed;
    KV_TRY(register_extension_origin_at(paths, command.extension_id, *files, refreshed));
    outcome.written.push_back(paths.host_manifest_copy());
    outcome.refreshed = std::move(refreshed.files);
    outcome.warnings = std::move(refreshed.failures);
  } else {
    KV_TRY(add_to_each(command.scope, context, *files, command.family, *host_path,
                       outcome.registered));
  }
  outcome.written.insert(outcome.written.end(), files->begin(), files->end());
  return outcome;
}

}  // namespace kestrovin
