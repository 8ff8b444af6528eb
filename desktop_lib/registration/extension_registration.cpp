#include "registration/extension_registration.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/config_paths.h"
#include "base/files.h"
#include "base/path_file.h"
#include "base/safe_path.h"
#include "base/text.h"
#include "registration/extension_ids.h"
#include "registration/manifest_files.h"
#include "registration/manifest_locations.h"
#include "registration/native_manifest.h"
#include "registration/registration_scope.h"

namespace kestrovin {
namespace {

NativeManifest fresh_manifest(const std::string& host_path) {
  return NativeManifest{
      .name = std::string(kHostName),
      .description = std::string(kHostDescription),
      .path = host_path,
      .type = "stdio",
      .allowed_origins = {},
  };
}

// The host manifest copy as it stands, or a fresh manifest when it does not exist.
Result<NativeManifest> current_manifest(const std::string& copy_path,
                                        const std::string& host_path) {
  // Whatever the copy's status cannot be had for starts a fresh manifest; a link the walk
  // refuses then fails where the copy is written.
  const std::expected<PathAt, int> copy = locate(copy_path, LastLink::kFollow);
  if (!copy || !copy->status()) return fresh_manifest(host_path);
  Result<std::string> text = read_text_file(copy_path);
  if (!text) return fail(std::move(text.error()));
  return read_native_manifest(*text);
}

// Appends `origin` unless an entry equals it byte for byte; other entries stay as they are.
void merge_origin(std::vector<std::string>& origins, const std::string& origin) {
  if (std::find(origins.begin(), origins.end(), origin) == origins.end()) {
    origins.push_back(origin);
  }
}

// The registration's own texts stay as they are; the tool's name the file.
Result<void> written_or_named(Result<void> written, const std::string& file) {
  if (!written) return fail("could not write " + file + ": " + written.error());
  return {};
}

// The tool's installation of `manifest` (whose text is `text`): the copy, then each of
// `locations` with its wrapper; each failure names its file, and the first stops the others.
Result<void> install_at(const ConfigPaths& paths, const NativeManifest& manifest,
                        const std::string& text, const std::vector<ManifestTarget>& locations) {
  KV_TRY(written_or_named(write_native_manifest(paths, manifest), paths.host_manifest_copy()));
  for (const ManifestTarget& location : locations) {
    KV_TRY(install_wrapper_of(location, manifest.path));
    KV_TRY(written_or_named(
        install_manifest_text(location.file, chromium_manifest_text_for(location, manifest, text)),
        location.file));
  }
  return {};
}

// Reads, merges, writes and installs: at `locations` when given, else where the host always
// installs the copy. Two hosts doing this at once would each write the list they read plus
// their own origin, and one origin would be lost although both reported success; so the
// whole sequence holds the lock.
Result<void> update_manifests(const ConfigPaths& paths, const std::string& origin,
                              const std::string& host_path,
                              const std::vector<ManifestTarget>* locations, Refreshed& refreshed) {
  // The directory exists: the host path file was just read from it.
  const Result<std::optional<FileLock>> lock = lock_manifests(paths);
  if (!lock) return fail(lock.error());
  const std::string copy_path = paths.host_manifest_copy();
  Result<NativeManifest> manifest = current_manifest(copy_path, host_path);
  if (!manifest) return fail(std::move(manifest.error()));
  merge_origin(manifest->allowed_origins, origin);
  manifest->path = host_path;
  const std::string text = native_manifest_text(*manifest);
  std::vector<std::string> written;
  if (locations) {
    KV_TRY(install_at(paths, *manifest, text, *locations));
    for (const ManifestTarget& location : *locations) written.push_back(location.file);
  } else {
    KV_TRY(write_native_manifest(paths, *manifest));
    KV_TRY(register_native_host_registry(paths, copy_path));
    written = linux_native_host_registration_paths(*paths.base());
  }
  // A browser the tool registered must not fall behind; what cannot be rewritten there is
  // for the doctor (or the tool) to point out, not a failure of this registration.
  Refreshed done = refresh_chromium_manifests(paths, text, written);
  for (std::string& file : done.files) refreshed.files.push_back(std::move(file));
  for (std::string& failure : done.failures) refreshed.failures.push_back(std::move(failure));
  return {};
}

// The origin of a valid `id` and the host path, or the failure that comes first.
struct Registering {
  std::string origin;
  std::string host_path;
};
Result<Registering> registering(const ConfigPaths& paths, std::string_view id) {
  KV_TRY(validate_extension_id(id));
  std::string origin = extension_origin(trim_white_space(id));
  std::optional<std::string> host_path = read_path_file(paths.host_exe_path_file());
  if (!host_path) return fail("Native host path is not registered yet");
  return Registering{std::move(origin), std::move(*host_path)};
}

}  // namespace

Result<void> register_extension_origin(const ConfigPaths& paths, std::string_view id) {
  Result<Registering> r = registering(paths, id);
  if (!r) return fail(std::move(r.error()));
  Refreshed refreshed;
  return update_manifests(paths, r->origin, r->host_path, nullptr, refreshed);
}

Result<void> register_extension_origin_at(const ConfigPaths& paths, std::string_view id,
                                          const std::vector<ManifestTarget>& locations,
                                          Refreshed& refreshed) {
  Result<Registering> r = registering(paths, id);
  if (!r) return fail(std::move(r.error()));
  return update_manifests(paths, r->origin, r->host_path, &locations, refreshed);
}

}  // namespace kestrovin
