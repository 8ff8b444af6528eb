#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config_paths.h"
#include "base/env.h"
#include "registration/browser_table.h"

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
};

// The state of `browser`'s manifest at `file`: a Chromium-family one against the host
// manifest copy's text `copy_text` (when there is one), a Firefox one against the host path
// the copy or "native-host-exe.path" names. Reads only.
BrowserState manifest_state(const Browser& browser, const std::string& file,
                            const ConfigPaths& paths, const std::optional<std::string>& copy_text);

// Every browser of the table, in its order. `system_root` moves /usr/bin. Reads only.
std::vector<BrowserStatus> browser_statuses(const ConfigPaths& paths, const Env& env,
                                            std::string_view system_root);

// One line per browser: key, installed or not, state, name and manifest file.
std::string browsers_text(const std::vector<BrowserStatus>& statuses);
// {"browsers":[{"family":"chromium"|"firefox","installed":bool,"key":...,"manifest":file or
// null,"name":...,"state":"registered"|"not registered"|"out of date"}, ...]}
std::string browsers_json(const std::vector<BrowserStatus>& statuses);

}  // namespace kestrovin
