#include "registration/host_unregistration.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/config_paths.h"
#include "base/file_lock.h"
#include "base/files.h"
#include "base/os_error.h"
#include "base/safe_path.h"
#include "registration/browser_table.h"
#include "registration/extension_ids.h"
#include "registration/flatpak_wrapper.h"
#include "registration/manifest_files.h"
#include "registration/manifest_locations.h"
#include "registration/native_manifest.h"

namespace kestrovin {
namespace {

// Every manifest file the tool may have written for `family` (both when nullopt): this
// user's, with the directories given by hand, or the system-wide ones.
ManifestFiles manifest_files(const RegistrationContext& context, Scope scope,
                             std::optional<BrowserFamily> family) {
  return scope == Scope::kSystem ? system_manifest_files(family, context.system_root)
                                 : user_manifest_files(context.paths, family);
}

// The Chromium id leaves the copy, which goes to the four browsers and wherever a Kestrovin
// manifest stands.
Result<Unregistration> unregister_from_copy(const ConfigPaths& paths, const std::string& origin) {
  const std::string copy_path = paths.host_manifest_copy();
  // Held from the read to the last write, as registration holds it.
  const Result<std::optional<FileLock>> lock = lock_manifests(paths);
  if (!lock) return fail(lock.error());
  const std::expected<PathAt, int> copy = locate(copy_path, LastLink::kFollow);
  if (!copy || (!copy->status() && copy->status().error() == ENOENT)) {
    return Unregistration{.outcome = Unregistered::kNoManifest, .written = {}, .failures = {}};
  }
  Result<std::string> text = read_text_file(copy_path);
  if (!text) return fail(std::move(text.error()));
  Result<NativeManifest> manifest = read_native_manifest(*text);
  if (!manifest) return fail(std::move(manifest.error()));
  if (std::erase(manifest->allowed_origins, origin) == 0) return Unregistration{};
  KV_TRY(write_native_manifest(paths, *manifest));
  KV_TRY(register_native_host_registry(paths, copy_path));
  Unregistration done{.outcome = Unregistered::kRemoved, .written = {copy_path}, .failures = {}};
  std::vector<std::string> four = linux_native_host_registration_paths(*paths.base());
  done.written.insert(done.written.end(), four.begin(), four.end());
  Refreshed refreshed = refresh_chromium_manifests(paths, native_manifest_text(*manifest), four);
  for (std::string& file : refreshed.files) done.written.push_back(std::move(file));
  done.failures = std::move(refreshed.failures);
  return done;
}

// The id leaves each manifest that is its own record.
Result<Unregistration> unregister_from_each(ManifestFiles manifests, BrowserFamily family,
                                            const std::string& entry, Scope scope) {
  Unregistration done;
  if (manifests.unread) done.failures.push_back(std::move(*manifests.unread));
  for (const ManifestTarget& target : manifests.targets) {
    Result<bool> removed = remove_from_manifest(target.file, family, entry, scope);
    if (!removed) return fail(std::move(removed.error()));
    if (*removed) done.written.push_back(target.file);
  }
  if (!done.written.empty()) done.outcome = Unregistered::kRemoved;
  return done;
}

// What a file found by `unregister --all` is to it.
enum class Kind {
  kOwn,       // the host manifest copy: removed whatever it holds, and named
  kRecord,    // the record of --dir directories: removed, not named
  kManifest,  // a browser's: removed only when it is a Kestrovin manifest
  kWrapper,   // a Flatpak's wrapper: removed only when it is a Kestrovin wrapper
};

// Why a file of `kind` stays; nullopt when it is the tool's to remove.
std::optional<std::string> kept_because(const std::string& file, Kind kind) {
  if (kind == Kind::kManifest && !holds_kestrovin_manifest(file)) {
    return "not a Kestrovin manifest";
  }
  if (kind == Kind::kWrapper && !flatpak_wrapper_host_at(file)) return "not a Kestrovin wrapper";
  return std::nullopt;
}

void remove_manifest(const std::string& file, Kind kind, RemovedManifests& result) {
  const std::expected<PathAt, int> where = locate(file, LastLink::kKeep);
  const std::expected<struct stat, int> st =
      where ? where->status() : std::expected<struct stat, int>(std::unexpect, where.error());
  if (!st && st.error() == ENOENT) return;
  if (!st) {
    result.failures.push_back("could not remove " + file + ": " + os_error_text(st.error()));
    return;
  }
  if (std::optional<std::string> why = kept_because(file, kind)) {
    result.left.push_back(file + ": " + *why);
    return;
  }
  const Result<bool> removed = remove_file(file);
  if (!removed) {
    result.failures.push_back("could not remove " + file + ": " + removed.error());
  } else if (*removed && kind != Kind::kRecord) {
    result.removed.push_back(file);
  }
}

}  // namespace

Result<Unregistration> unregister_extension(const RegistrationContext& context,
                                            const UnregisterCommand& command) {
  const std::string& id = *command.extension_id;
  const bool chromium = command.family == BrowserFamily::kChromium;
  const std::string entry = chromium ? extension_origin(id) : id;
  if (chromium && command.scope == Scope::kUser) return unregister_from_copy(context.paths, entry);
  const Result<std::optional<FileLock>> lock = lock_scope(command.scope, context);
  if (!lock) return fail(lock.error());
  return unregister_from_each(manifest_files(context, command.scope, command.family),
                              command.family, entry, command.scope);
}

RemovedManifests unregister_all(const RegistrationContext& context, Scope scope) {
  RemovedManifests result;
  const Result<std::optional<FileLock>> lock = lock_scope(scope, context);
  if (!lock) {
    result.failures.push_back("removed nothing: " + lock.error());
    return result;
  }
  // The copy and the record are the tool's own, whatever they hold; elsewhere only Kestrovin
  // manifests go. The record goes last, once nothing it leads to is left behind: one that
  // cannot be read stays, for the directories it lists.
  ManifestFiles manifests = manifest_files(context, scope, std::nullopt);
  if (scope == Scope::kUser) {
    remove_manifest(context.paths.host_manifest_copy(), Kind::kOwn, result);
  }
  for (const ManifestTarget& target : manifests.targets) {
    remove_manifest(target.file, Kind::kManifest, result);
    if (target.wrapper) remove_manifest(*target.wrapper, Kind::kWrapper, result);
  }
  if (manifests.unread) result.failures.push_back(std::move(*manifests.unread));
  if (result.failures.empty()) {
    remove_manifest(scope_manifest_dirs_file(scope, context), Kind::kRecord, result);
  }
  return result;
}

}  // namespace kestrovin
