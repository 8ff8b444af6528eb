#pragma once

#include <sys/types.h>

#include <optional>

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

}  // namespace kestrovin
