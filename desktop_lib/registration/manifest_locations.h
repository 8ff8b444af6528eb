#pragma once

// Where the host's manifests go: for each browser of the table, this user's directory and
// the system-wide one (and, for a browser installed as a Flatpak, the wrapper its manifest
// names), the four the host itself always writes, and the directories given by hand that the
// record leads to. Names paths only; touches no file but the record.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config_paths.h"
#include "registration/browser_table.h"

namespace kestrovin {

// The manifest file name: the host name and ".json".
inline constexpr std::string_view kBrowserManifestFileName = "com.kestrovin.bridge.json";

// The manifest file in the directory `dir`.
std::string manifest_file_in(std::string_view dir);

// This user's manifest directory of `browser`, or nullopt when there is no configuration
// base (Chromium family) or no HOME (Firefox, and every browser installed as a Flatpak,
// whose directory lies in the app's own directory under HOME).
std::optional<std::string> user_manifest_dir(const Browser& browser, const ConfigPaths& paths);

// A manifest file the tool writes and, for a browser installed as a Flatpak, the wrapper
// that the manifest names as its `path` in place of the host, which the sandbox could not
// start.
struct ManifestTarget {
  std::string file;
  std::optional<std::string> wrapper;
  friend bool operator==(const ManifestTarget&, const ManifestTarget&) = default;
};

// This user's manifest file of `browser` and its wrapper, or nullopt as for
// `user_manifest_dir`.
std::optional<ManifestTarget> user_manifest_target(const Browser& browser,
                                                   const ConfigPaths& paths);

// The same directory as it is found under `base` instead of the configuration base (or,
// for Firefox, HOME): CHROME_CONFIG_HOME, say, or "~" to name it to the user.
std::string manifest_dir_under(const Browser& browser, std::string_view base);

// Where Google Chrome, Chromium, Brave and Microsoft Edge look for the host manifest, in
// that order, under the configuration base directory `config_base`.
std::vector<std::string> linux_native_host_registration_paths(const std::string& config_base);

// The manifest file of `browser`'s system-wide directory under `system_root` ("" for the real
// system), or nullopt when it has none.
std::optional<std::string> system_manifest_file(const Browser& browser,
                                                std::string_view system_root);

// Adds `target` to `targets` unless its file is there already: browsers share directories.
void add_manifest_target(std::vector<ManifestTarget>& targets, ManifestTarget target);

// Manifest files (with their wrappers), and why the record of the directories given by hand,
// which would have named more of them, could not be read (`RecordedDirs::unread`).
struct ManifestFiles {
  std::vector<ManifestTarget> targets;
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

}  // namespace kestrovin
