#include "host_tool/tool_scope.h"

#include "registration/extension_registration.h"
#include "registration/manifest_dirs_record.h"

namespace kestrovin {

std::string scope_manifest_dirs_file(Scope scope, const ConfigPaths& paths,
                                     std::string_view system_root) {
  return scope == Scope::kSystem ? system_manifest_dirs_file(system_root)
                                 : paths.manifest_dirs_file();
}

Result<std::optional<FileLock>> lock_scope(Scope scope, const ConfigPaths& paths,
                                           std::string_view system_root) {
  if (scope == Scope::kUser) return lock_manifests(paths);
  return FileLock::in_directory(std::string(system_root) + std::string(kSystemStateDir));
}

}  // namespace kestrovin
