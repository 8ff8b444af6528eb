#pragma once

// Registering the host for an extension the way an installer does (the tool's `register`,
// the desktop application): the host path recorded, and the extension's id added to the
// manifests of the browsers asked for, this user's or the system's.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "registration/browser_table.h"
#include "registration/flatpak_permission.h"
#include "registration/registration_context.h"
#include "registration/registration_scope.h"

namespace kestrovin {

// Whether registration also lets the Flatpaks it registers talk to the session's Flatpak
// service, which their wrapper needs: never unless asked, for that lets a browser run any
// program outside its sandbox.
enum class FlatpakSpawn { kLeaveAsIs, kGrant };

// What to register.
struct RegisterCommand {
  std::string host_path;  // as given: made absolute before it is written anywhere
  // A Chromium extension id or a Firefox add-on id, checked and trimmed: its form picks
  // the browsers.
  std::string extension_id;
  BrowserFamily family = BrowserFamily::kChromium;
  std::vector<std::string> browsers;  // keys of the table, of the id's family; none: default
  std::vector<std::string> dirs;      // manifest directories given by hand, as given
  Scope scope = Scope::kUser;
  FlatpakSpawn flatpak_spawn = FlatpakSpawn::kLeaveAsIs;
  friend bool operator==(const RegisterCommand&, const RegisterCommand&) = default;
};

// A browser installed as a Flatpak that was registered, and whether its wrapper can work.
struct RegisteredFlatpak {
  const Browser* browser;
  // Whether it may talk to the session's Flatpak service, once any grant asked for is made;
  // or why that cannot be told.
  Result<BusAccess> access;
  bool granted_now = false;  // this registration granted it
  // Why the grant asked for failed: `grant_flatpak_talk`'s text.
  std::optional<std::string> grant_failure;
};

// What `register_host` wrote.
struct RegisterOutcome {
  std::string host_path;               // the host's path, made absolute
  std::string registered;              // the extension's origin, or the add-on id
  std::vector<std::string> written;    // every file written for the browsers asked for
  std::vector<std::string> refreshed;  // Kestrovin manifests elsewhere brought up to date
  // What could not be brought up to date: "could not write {file}: {os error}", or why the
  // record of the directories given with --dir could not be read.
  std::vector<std::string> warnings;
  // The browsers installed as Flatpaks registered for this user, in table order: each starts
  // the host through a wrapper only with permission to talk to the session's Flatpak service.
  std::vector<RegisteredFlatpak> flatpaks;
};

// Success when every key of `keys` names a browser of the table of `family`. Failure:
// "unknown browser: {key} (known: {every key})", "{key} takes a Firefox add-on id, not a
// Chromium extension id" (or the other way round).
[[nodiscard]] Result<void> check_browser_keys(const std::vector<std::string>& keys,
                                              BrowserFamily family);

// For installers. For this user: records the host executable in "native-host-exe.path"
// (the absolute form of the command's host path, replacing the file in one step), then, for
// a Chromium extension id, registers it exactly as the `registerExtension` action does, the
// copy going to the four browsers and every other installed Chromium-family browser of the
// table (or to the browsers named), and to the directories given; for a Firefox add-on id,
// adds it to the Firefox manifests there. A browser installed as a Flatpak (installed ones
// are chosen by default as the others are) gets the wrapper that starts the host outside its
// sandbox, and a manifest naming that wrapper as its path; whether each may talk to the
// session's Flatpak service is told in the outcome, and with `FlatpakSpawn::kGrant` it is
// granted where it may not, by this user's `flatpak override` (a failure of which is told
// there too, the registration standing). System-wide (root only): adds the
// id to the manifests of the browsers' system-wide directories (and the directories given),
// which are their own record; no path file and no copy is written. Directories given are
// recorded for unregistering, before anything is written there (this user's in the
// configuration directory, system-wide ones in the system's state directory). Nothing is
// written where a manifest of the other family stands. The context's system root moves the
// system locations (/usr/bin and the system's Flatpak installation, where installed browsers
// are looked for, the system-wide directories and the state directory) under it. Failure: a
// browser key refused as `check_browser_keys` refuses it, a host path or directory complaint,
// "--system ... root", "{key} reads manifests only inside its sandbox ...", a refusal of the
// other family's manifest or of the record, the registration's error text, "could not write
// {file}: {os error}".
[[nodiscard]] Result<RegisterOutcome> register_host(const RegistrationContext& context,
                                                    const RegisterCommand& command);

}  // namespace kestrovin
