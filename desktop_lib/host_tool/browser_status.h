#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config_paths.h"
#include "base/env.h"
#include "base/result.h"
#include "registration/browser_table.h"
#include "registration/flatpak_permission.h"

namespace kestrovin {

enum class BrowserState {
  kRegistered,     // its manifest is the tool's and up to date
  kNotRegistered,  // no Kestrovin manifest where it looks
  kOutOfDate,      // a Kestrovin manifest whose origins or path differ from the copy's
};

// "registered", "not registered", "out of date".
std::string_view browser_state_words(BrowserState state);

// How one browser of the table stands for this user.
struct BrowserStatus {
  const Browser* browser;
  std::optional<std::string> manifest;   // the file it reads; nullopt without base or HOME
  std::optional<std::string> installed;  // what shows that it is installed
  BrowserState state;
  // For a browser installed as a Flatpak, when it is installed: whether it may talk to the
  // session's Flatpak service, through which its wrapper starts the host (or why that cannot
  // be told).
  std::optional<Result<BusAccess>> spawn_access;
};

// The state of `browser`'s manifest at `file`: a Chromium-family one against the host
// manifest copy's text `copy_text` (when there is one), a Firefox one against the host path
// the copy or "native-host-exe.path" names. A browser installed as a Flatpak is registered
// when, besides, its manifest names its wrapper and the wrapper starts that host. Reads only.
BrowserState manifest_state(const Browser& browser, const std::string& file,
                            const ConfigPaths& paths, const std::optional<std::string>& copy_text);

// Why the Kestrovin manifest of `browser`, a Flatpak, at `file` is out of date, as a
// finding's detail ("{wrapper} starts {path}, not the host: ..."); nullopt when it is not.
std::optional<std::string> flatpak_stale_detail(const Browser& browser, const std::string& file,
                                                const ConfigPaths& paths,
                                                const std::optional<std::string>& copy_text);

// Every browser of the table, in its order. `system_root` moves /usr/bin and the system's
// Flatpak installation. Reads only.
std::vector<BrowserStatus> browser_statuses(const ConfigPaths& paths, const Env& env,
                                            std::string_view system_root);

// One line per browser: key, installed or not, state, name and manifest file, and for an
// installed Flatpak " (flatpak-spawn permission: granted|not granted|unknown)".
std::string browsers_text(const std::vector<BrowserStatus>& statuses);
// {"browsers":[{"family":"chromium"|"firefox","installed":bool,"key":...,"manifest":file or
// null,"name":...,"permission":"granted"|"not granted"|"unknown" (installed Flatpaks only),
// "state":"registered"|"not registered"|"out of date"}, ...]}
std::string browsers_json(const std::vector<BrowserStatus>& statuses);

}  // namespace kestrovin
