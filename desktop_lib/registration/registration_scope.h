#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/config_paths.h"
#include "base/file_lock.h"
#include "base/result.h"
#include "registration/registration_context.h"

namespace kestrovin {

// Whose browsers read the manifests written: this user's, or every user's from the
// system-wide directories (which only root may write).
enum class Scope { kUser, kSystem };

// The permission bits of what is written for `Scope::kSystem`, whatever the umask: every
// user's browser must read the manifests, and no user but root may change them.
inline constexpr mode_t kSystemFileMode = 0644;
inline constexpr mode_t kSystemDirectoryMode = 0755;

// The exact modes of the files and directories made for `scope`; nullopt for `Scope::kUser`,
// whose files get what the umask leaves.
inline std::optional<mode_t> file_mode_of(Scope scope) {
  return scope == Scope::kSystem ? std::optional(kSystemFileMode) : std::nullopt;
}
inline std::optional<mode_t> directory_mode_of(Scope scope) {
  return scope == Scope::kSystem ? std::optional(kSystemDirectoryMode) : std::nullopt;
}

// Where a scope keeps its record of the directories given by hand (`--dir`): this user's in
// the configuration directory, the system-wide one in the system's state directory under the
// system root, so that system-wide registration leaves nothing in a home directory.
std::string scope_manifest_dirs_file(Scope scope, const RegistrationContext& context);

// Holds off other processes' changes to the host manifest copy and the browser manifests
// (hosts registering, the tool unregistering) while the lock lives. nullopt where no lock
// can be had: the change then goes on unserialised rather than fail for a reason of its
// own. Failure: another process has held the lock too long (`FileLock`'s text).
[[nodiscard]] Result<std::optional<FileLock>> lock_manifests(const ConfigPaths& paths);

// As `lock_manifests` for the scope's manifests and record: this user's manifest lock, or,
// system-wide, the lock of the system's state directory (nullopt while that directory does
// not exist). Failure: `FileLock`'s text.
[[nodiscard]] Result<std::optional<FileLock>> lock_scope(Scope scope,
                                                         const RegistrationContext& context);

}  // namespace kestrovin
