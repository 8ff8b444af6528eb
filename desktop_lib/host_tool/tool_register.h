#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/result.h"
#include "host_tool/tool_arguments.h"

namespace kestrovin {

// What `register` wrote.
struct RegisterOutcome {
  std::string host_path;               // the host's path, made absolute
  std::string registered;              // the extension's origin, or the add-on id
  std::vector<std::string> written;    // every file written for the browsers asked for
  std::vector<std::string> refreshed;  // Kestrovin manifests elsewhere brought up to date
  // What could not be brought up to date: "could not write {file}: {os error}", or why the
  // record of the directories given with --dir could not be read.
  std::vector<std::string> warnings;
};

// For installers. For this user: records the host executable in "native-host-exe.path"
// (the absolute form of the command's host path, replacing the file in one step), then, for
// a Chromium extension id, registers it exactly as the `registerExtension` action does, the
// copy going to the four browsers and every other installed Chromium-family browser of the
// table (or to the browsers named), and to the directories given; for a Firefox add-on id,
// adds it to the Firefox manifests there. System-wide (root only): adds the id to the
// manifests of the browsers' system-wide directories (and the directories given), which
// are their own record; no path file and no copy is written. Directories given are
// recorded for `unregister`, before anything is written there (this user's in the
// configuration directory, system-wide ones in the system's state directory). Nothing is
// written where a manifest of the other family stands. `system_root` moves the system
// locations (/usr/bin, where installed browsers are looked for, the system-wide directories
// and the state directory) under it. Failure: a host path or directory complaint, "--system
// ... root", a refusal of the other family's manifest or of the record, the registration's
// error text, "could not write {file}: {os error}".
[[nodiscard]] Result<RegisterOutcome> register_host(const Env& env, const RegisterCommand& command,
                                                    std::string_view system_root = "");

// The absolute, normal form of a directory given with `--dir`, which the record of those
// directories can hold. Failure: "--dir holds a line break: {dir}", or `absolute_path`'s.
[[nodiscard]] Result<std::string> absolute_manifest_dir(std::string_view dir);

// The absolute, normal form of `path` as given on the command line. Failure: "{what} is
// empty", "... is not valid UTF-8", "... begins or ends with white space", or an os error.
[[nodiscard]] Result<std::string> absolute_path(std::string_view path, std::string_view what);

}  // namespace kestrovin
