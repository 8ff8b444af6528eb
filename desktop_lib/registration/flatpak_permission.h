#pragma once

// Which names on the session bus a browser installed as a Flatpak may talk to, as Flatpak
// decides it from files alone (no `flatpak` program, no bus): the permission the wrapper
// needs to start the host outside the sandbox, and the one a Firefox needs to use the native
// messaging proxy. Granting the first, on request, is the user's own `flatpak override`.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/result.h"
#include "registration/browser_table.h"

namespace kestrovin {

// The name through which the native messaging proxy serves a sandboxed Firefox.
inline constexpr std::string_view kNativeMessagingProxyName =
    "org.freedesktop.NativeMessagingProxy";

// One key file of an app's permissions, its metadata or an override, with the path it was
// read from.
struct PermissionFile {
  std::string path;
  std::string text;
};

// Whether an app may talk to a name, and why.
struct BusAccess {
  bool may_talk = false;
  // The file whose entry decided: the one that grants it (talk, own, or the whole session
  // bus), or the last that took it away ("none", "see", "!session-bus"); nullopt when no
  // file names it.
  std::optional<std::string> decided_by;
  bool whole_bus = false;  // granted through access to the whole session bus
  friend bool operator==(const BusAccess&, const BusAccess&) = default;
};

// Whether an app whose permission files are `layers`, in Flatpak's order (metadata, the
// system's overrides for all apps and for it, this user's for all apps and for it; each
// later one wins), may talk to `name`: through an entry of "[Session Bus Policy]" for the
// name, or for a "prefix.*" that covers it, with "talk" or "own", or through "session-bus"
// among the "sockets" of "[Context]". Pure. Failure: "{path}: line {n}: ..." of a file that
// is not a key file.
[[nodiscard]] Result<BusAccess> bus_access_in(std::span<const PermissionFile> layers,
                                              std::string_view name);

// The permission files of `browser`'s app, in Flatpak's order: the metadata of the installed
// app (this user's installation before the system's), then the overrides in the system's
// installation (under `system_root`) and in this user's. Missing files are left out.
// REQUIRES: `is_flatpak(browser)`. Failure: "could not read {file}: {os error}".
[[nodiscard]] Result<std::vector<PermissionFile>> flatpak_permission_files(
    const Browser& browser, const Env& env, std::string_view system_root);

// `bus_access_in` of `browser`'s permission files. Failure: either's.
[[nodiscard]] Result<BusAccess> flatpak_bus_access(const Browser& browser, const Env& env,
                                                   std::string_view system_root,
                                                   std::string_view name);

// The arguments of the command that grants `browser`'s app permission to talk to `name`,
// for this user: {"flatpak", "override", "--user", "--talk-name=<name>", "<app id>"}.
std::vector<std::string> flatpak_grant_arguments(const Browser& browser, std::string_view name);

// The same command as one line for a shell.
std::string flatpak_grant_command(const Browser& browser, std::string_view name);

// Runs `flatpak_grant_arguments` with `flatpak` found on the PATH of `env`, in this
// process's environment, its output streams this process's. Failure: "flatpak is not on
// PATH", "{} (os error {})" when it cannot start, "flatpak exited with status {n}".
[[nodiscard]] Result<void> grant_flatpak_talk(const Browser& browser, std::string_view name,
                                              const Env& env);

}  // namespace kestrovin
