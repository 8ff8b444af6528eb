#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/config_paths.h"
#include "base/result.h"
#include "registration/browser_table.h"
#include "registration/native_manifest.h"

namespace kestrovin {

// Where Google Chrome, Chromium, Brave and Microsoft Edge look for the host manifest, in
// that order, under the configuration base directory `config_base`. Touches no file.
std::vector<std::string> linux_native_host_registration_paths(const std::string& config_base);

// Whose browsers read the manifests written: this user's, or every user's from the
// system-wide directories (which only root may write).
enum class Scope { kUser, kSystem };

// The permission bits of what is written for `Scope::kSystem`, whatever the umask: every
// user's browser must read the manifests, and no user but root may change them.
inline constexpr mode_t kSystemFileMode = 0644;
inline constexpr mode_t kSystemDirectoryMode = 0755;

// Writes `text` at the browser manifest file `location`, making its directory and every
// missing ancestor first; the file is replaced in one step. For `Scope::kUser` the modes
// are those the umask leaves (an existing file keeps its own); for `Scope::kSystem`, the
// file gets `kSystemFileMode` and each directory made `kSystemDirectoryMode`. Failure:
// "{} (os error {})".
[[nodiscard]] Result<void> install_manifest_text(const std::string& location, std::string_view text,
                                                 Scope scope = Scope::kUser);

// Creates the configuration directory and writes the manifest text to the host manifest
// copy there, replacing it in one step. Failure: "{} (os error {})".
[[nodiscard]] Result<void> write_native_manifest(const ConfigPaths& paths,
                                                 const NativeManifest& manifest);

// Copies the text of the host manifest copy at `manifest_path`, byte for byte, into every
// browser location in order, creating their directories; stops at the first location that
// fails, leaving earlier ones written. Failure: "{} (os error {})", the reader's
// "stream did not contain valid UTF-8", or "Could not resolve config dir".
[[nodiscard]] Result<void> register_native_host_registry(const ConfigPaths& paths,
                                                         const std::string& manifest_path);

}  // namespace kestrovin
