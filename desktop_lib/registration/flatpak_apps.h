#pragma once

// Where Flatpak keeps a browser installed as a Flatpak, found as flatpak itself finds it (no
// `flatpak` program is needed), and the app's own directory, where that browser reads its
// manifests and where the tool puts the wrapper that starts the host outside the sandbox.

#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "registration/browser_table.h"

namespace kestrovin {

// The wrapper's file name, in "data/kestrovin" of the app's own directory.
inline constexpr std::string_view kFlatpakWrapperName = "kestrovin-native-host";

// The app's own directory under `home`, ~/.var/app/<app id>, which the sandbox sees at the
// same path: what the app keeps of HOME lies there, its configuration base in "config", its
// data in "data". REQUIRES: `is_flatpak(browser)`.
std::string flatpak_app_dir(const Browser& browser, std::string_view home);

// The wrapper that `browser`'s manifest names under `home`:
// ~/.var/app/<app id>/data/kestrovin/kestrovin-native-host, where the sandbox can run it.
// REQUIRES: `is_flatpak(browser)`.
std::string flatpak_wrapper_file(const Browser& browser, std::string_view home);

// This user's Flatpak installation, as flatpak finds it: $FLATPAK_USER_DIR, else "flatpak"
// in $XDG_DATA_HOME, else ~/.local/share/flatpak; nullopt when none of them is set.
std::optional<std::string> user_flatpak_dir(const Env& env);

// The system's Flatpak installation, /var/lib/flatpak under `system_root` ("" for the real
// system).
std::string system_flatpak_dir(std::string_view system_root);

// The directory "app/<app id>" of `browser` in the first installation that holds it, this
// user's before the system's (the order in which `flatpak run` looks); nullopt when neither
// does. REQUIRES: `is_flatpak(browser)`. Reads only.
std::optional<std::string> installed_flatpak_app(const Browser& browser, const Env& env,
                                                 std::string_view system_root);

}  // namespace kestrovin
