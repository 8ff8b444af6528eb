#include "host_tool/tool_unregister.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/config_paths.h"
#include "base/files.h"
#include "base/os_error.h"
#include "registration/extension_registration.h"
#include "registration/manifest_files.h"
#include "registration/native_manifest.h"

namespace kestrovin {

Result<Unregistered> unregister_extension(const Env& env, std::string_view extension_id) {
  const ConfigPaths paths(env);
  const std::string origin = extension_origin(extension_id);
  const std::string copy_path = paths.host_manifest_copy();
  // Held from the read to the last write, as registration holds it.
  const Result<std::optional<FileLock>> lock = lock_manifests(paths);
  if (!lock) return fail(lock.error());
  struct stat st;
  if (::stat(copy_path.c_str(), &st) != 0 && errno == ENOENT) return Unregistered::kNoManifest;
  Result<std::string> text = read_text_file(copy_path);
  if (!text) return fail(std::move(text.error()));
  Result<NativeManifest> manifest = read_native_manifest(*text);
  if (!manifest) return fail(std::move(manifest.error()));
  if (std::erase(manifest->allowed_origins, origin) == 0) return Unregistered::kNotRegistered;
  if (Result<void> written = write_native_manifest(paths, *manifest); !written) {
    return fail(std::move(written.error()));
  }
  if (Result<void> installed = register_native_host_registry(paths, copy_path); !installed) {
    return fail(std::move(installed.error()));
  }
  return Unregistered::kRemoved;
}

RemovedManifests unregister_all(const Env& env) {
  const ConfigPaths paths(env);
  std::vector<std::string> files = {paths.host_manifest_copy()};
  if (const std::optional<std::string>& base = paths.base()) {
    for (std::string& location : linux_native_host_registration_paths(*base)) {
      files.push_back(std::move(location));
    }
  }
  const Result<std::optional<FileLock>> lock = lock_manifests(paths);
  RemovedManifests result;
  if (!lock) {
    result.failures.push_back("removed nothing: " + lock.error());
    return result;
  }
  for (const std::string& file : files) {
    const Result<bool> removed = remove_file(file);
    if (!removed) {
      result.failures.push_back("could not remove " + file + ": " + removed.error());
    } else if (*removed) {
      result.removed.push_back(file);
    }
  }
  return result;
}

}  // namespace kestrovin
