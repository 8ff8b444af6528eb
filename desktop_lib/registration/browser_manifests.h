#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config_paths.h"
#include "base/result.h"
#include "registration/browser_table.h"
#include "registration/manifest_files.h"

namespace kestrovin {

// The manifests beyond the four the host always writes: those of the other browsers in the
// table, of Firefox, of the system-wide directories, and of directories given by hand.

// The manifest file in the directory `dir`.
std::string manifest_file_in(std::string_view dir);

// Adds `file` to `files` unless it is there already: browsers share directories.
void add_manifest_file(std::vector<std::string>& files, std::string file);

// The manifest file of `browser`'s system-wide directory under `system_root` ("" for the real
// system), or nullopt when it has none.
std::optional<std::string> system_manifest_file(const Browser& browser,
                                                std::string_view system_root);

// Manifest files, and why the record of the directories given by hand, which would have
// named more of them, could not be read (`RecordedDirs::unread`).
struct ManifestFiles {
  std::vector<std::string> files;
  std::optional<std::string> unread;
};

// Every manifest file the tool may write for this user, for `family` (both when nullopt):
// each browser's, then those of the directories given by hand that the record may lead to;
// each once.
ManifestFiles user_manifest_files(const ConfigPaths& paths, std::optional<BrowserFamily> family);

// Every system-wide manifest file, for `family` (both when nullopt), under `system_root`:
// each browser's system-wide one, then those of the directories given by hand to system-wide
// registration.
ManifestFiles system_manifest_files(std::optional<BrowserFamily> family,
                                    std::string_view system_root);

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

// What a refresh of the copy's further locations did.
struct Refreshed {
  std::vector<std::string> files;  // rewritten with the copy's text
  // "could not write {file}: {os error}", and why the record of the directories given by
  // hand could not be read.
  std::vector<std::string> failures;
};

// Rewrites, with the host manifest copy's `copy_text`, every Chromium-family Kestrovin
// manifest that already stands at a location other than `skip`: the table's browsers for
// this user and the directories given by hand. Makes none where there is none.
Refreshed refresh_chromium_manifests(const ConfigPaths& paths, std::string_view copy_text,
                                     const std::vector<std::string>& skip);

}  // namespace kestrovin
