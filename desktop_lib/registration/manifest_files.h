#pragma once

// The host's manifest files themselves: the host manifest copy and its installation for the
// four browsers the host always writes, and the manifests the tool writes, rewrites and
// removes elsewhere (manifest_locations.h says where). What stands at a manifest's place
// and is not a Kestrovin manifest of the expected family is never written over.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config_paths.h"
#include "base/result.h"
#include "registration/browser_table.h"
#include "registration/manifest_locations.h"
#include "registration/native_manifest.h"
#include "registration/registration_scope.h"

namespace kestrovin {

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

// True when the file at `file` holds a Kestrovin manifest of either family (a manifest
// whose name is the host's), which the tool may rewrite or remove; false for anything else
// (missing, unreadable, another host's).
bool holds_kestrovin_manifest(const std::string& file);

// Where the Kestrovin manifest at `file` points, when it is one of `family`.
std::optional<std::string> kestrovin_manifest_path(const std::string& file, BrowserFamily family);

// Success unless the file at `file` holds a manifest of the other family than `family`,
// which registering there would replace, losing what it lists: "{file} is a Firefox manifest
// (it lists add-on ids): a Chromium extension id cannot be registered there", or the same
// of a Chromium-family manifest and a Firefox add-on id.
[[nodiscard]] Result<void> check_family_of(const std::string& file, BrowserFamily family);

// Adds `entry` (an origin for the Chromium family, an add-on id for Firefox) to the
// manifest at `file`, making the file and its directories when missing (with the modes of
// `scope`, as `install_manifest_text` makes them), and points it at `host_path`: for
// manifests that are their own record (Firefox's, the system-wide ones, where no host
// manifest copy stands behind them). Failure: what stands there is not a Kestrovin manifest
// of that family ("{file} is not a ... manifest: {reader's message}"), or "could not write
// {file}: {os error}".
[[nodiscard]] Result<void> add_to_manifest(const std::string& file, BrowserFamily family,
                                           const std::string& host_path, const std::string& entry,
                                           Scope scope);

// Removes every `entry` from the Kestrovin manifest of `family` at `file`: true when it
// listed one (the file is rewritten, with the file mode of `scope`), false when it did not
// or no such manifest is there. Failure: "could not write {file}: {os error}".
[[nodiscard]] Result<bool> remove_from_manifest(const std::string& file, BrowserFamily family,
                                                const std::string& entry, Scope scope);

// The Chromium-family manifest text for `target`: `copy_text`, the text of the host manifest
// copy `copy`, or for a target with a wrapper, `copy` with the wrapper as its path.
std::string chromium_manifest_text_for(const ManifestTarget& target, const NativeManifest& copy,
                                       const std::string& copy_text);

// Writes what `target` needs to start the host at `host_path`: nothing for a target without
// a wrapper; else the wrapper starting the host (`install_flatpak_wrapper`). Failure:
// "could not write {wrapper}: {os error}".
[[nodiscard]] Result<void> install_wrapper_of(const ManifestTarget& target,
                                              std::string_view host_path);

// What a refresh of the copy's further locations did.
struct Refreshed {
  std::vector<std::string> files;  // rewritten from the copy (manifests and their wrappers)
  // "could not write {file}: {os error}", and why the record of the directories given by
  // hand could not be read.
  std::vector<std::string> failures;
};

// Rewrites, with the host manifest copy's `copy_text`, every Chromium-family Kestrovin
// manifest that already stands at a location other than `skip`: the table's browsers for
// this user and the directories given by hand. A browser installed as a Flatpak keeps its
// wrapper as the manifest's path, and the wrapper is pointed at the copy's host path. Makes
// none where there is none.
Refreshed refresh_chromium_manifests(const ConfigPaths& paths, std::string_view copy_text,
                                     const std::vector<std::string>& skip);

}  // namespace kestrovin
