#include "registration/extension_registration.h"

#include <algorithm>

#include "base/config_paths.h"
#include "base/files.h"
#include "base/path_file.h"
#include "base/safe_path.h"
#include "base/text.h"
#include "registration/manifest_files.h"
#include "registration/native_manifest.h"

namespace kestrovin {
namespace {

NativeManifest fresh_manifest(const std::string& host_path) {
  return NativeManifest{
      .name = std::string(kHostName),
      .description = "Kestrovin bridge for browser extensions",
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

// Reads, merges, writes and installs. Two hosts doing this at once would each write the
// list they read plus their own origin, and one origin would be lost although both
// reported success; so the whole sequence holds the lock.
Result<void> update_manifests(const ConfigPaths& paths, const std::string& origin,
                              const std::string& host_path) {
  // The directory exists: the host path file was just read from it.
  const Result<std::optional<FileLock>> lock = lock_manifests(paths);
  if (!lock) return fail(lock.error());
  const std::string copy_path = paths.host_manifest_copy();
  Result<NativeManifest> manifest = current_manifest(copy_path, host_path);
  if (!manifest) return fail(std::move(manifest.error()));
  merge_origin(manifest->allowed_origins, origin);
  manifest->path = host_path;
  if (Result<void> written = write_native_manifest(paths, *manifest); !written) return written;
  return register_native_host_registry(paths, copy_path);
}

}  // namespace

Result<std::optional<FileLock>> lock_manifests(const ConfigPaths& paths) {
  return FileLock::in_directory(paths.dir());
}

bool is_extension_id(std::string_view id) {
  return id.size() == kExtensionIdLength &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

std::string extension_origin(std::string_view id) {
  return std::string(kExtensionOriginPrefix) + std::string(id) + "/";
}

Result<void> validate_extension_id(std::string_view id) {
  if (!is_valid_utf8(id) || !is_extension_id(trim_white_space(id))) {
    return fail("Invalid Chromium extension id");
  }
  return {};
}

Result<void> register_extension_origin(const ConfigPaths& paths, std::string_view id) {
  if (Result<void> valid = validate_extension_id(id); !valid) return valid;
  const std::string origin = extension_origin(trim_white_space(id));
  const std::optional<std::string> host_path = read_path_file(paths.host_exe_path_file());
  if (!host_path) return fail("Native host path is not registered yet");
  return update_manifests(paths, origin, *host_path);
}

}  // namespace kestrovin
