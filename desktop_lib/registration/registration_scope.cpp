#include "registration/registration_scope.h"

#include "registration/manifest_dirs_record.h"

namespace kestrovin {

std::string scope_manifest_dirs_file(Scope scope, const RegistrationContext& context) {
  return scope == Scope::kSystem ? system_manifest_dirs_file(context.system_root)
                                 : context.paths.manifest_dirs_file();
}

Result<std::optional<FileLock>> lock_manifests(const ConfigPaths& paths) {
  return FileLock::in_directory(paths.dir());
}

Result<std::optional<FileLock>> lock_scope(Scope scope, const RegistrationContext& context) {
  if (scope == Scope::kUser) return lock_manifests(context.paths);
  return FileLock::in_directory(context.system_root + std::string(kSystemStateDir));
}

}  // namespace kestrovin
