#pragma once

// The wrapper a browser installed as a Flatpak starts in place of the host: a sandboxed
// browser can start only programs inside its sandbox, so the manifest names this script,
// which has the session's Flatpak service start the real host outside it.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrovin {

// The D-Bus name the sandbox must be allowed to talk to for the wrapper to work: the
// session's Flatpak service, which starts programs outside the sandbox.
inline constexpr std::string_view kFlatpakServiceName = "org.freedesktop.Flatpak";

// The wrapper's text, a POSIX shell script: `flatpak-spawn --host --watch-bus --directory=/`
// runs `host_path` (in single quotes, whatever it holds) with the browser's arguments. The
// host runs in "/" (the sandbox's working directory may not exist outside it) and is ended
// when the browser's connection to the session bus goes, as a host the browser started
// ends with it.
std::string flatpak_wrapper_text(std::string_view host_path);

// The host path that `text` starts, when `text` is exactly a wrapper that
// `flatpak_wrapper_text` writes; nullopt for anything else.
std::optional<std::string> flatpak_wrapper_host(std::string_view text);

// Writes the wrapper starting `host_path` at `file`, replacing it in one step, executable by
// everyone (mode 0755), after making its directory and every missing ancestor. Failure:
// "{} (os error {})".
[[nodiscard]] Result<void> install_flatpak_wrapper(const std::string& file,
                                                   std::string_view host_path);

// The host path that the wrapper at `file` starts, when a Kestrovin wrapper stands there.
std::optional<std::string> flatpak_wrapper_host_at(const std::string& file);

}  // namespace kestrovin
