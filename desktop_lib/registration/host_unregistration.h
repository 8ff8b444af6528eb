#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "registration/browser_table.h"
#include "registration/registration_context.h"
#include "registration/registration_scope.h"

namespace kestrovin {

// What to unregister: an id (the extension's, or the add-on's) or, without one, everything.
struct UnregisterCommand {
  std::optional<std::string> extension_id;  // trimmed and valid; nullopt: all
  BrowserFamily family = BrowserFamily::kChromium;
  Scope scope = Scope::kUser;
  friend bool operator==(const UnregisterCommand&, const UnregisterCommand&) = default;
};

enum class Unregistered {
  kRemoved,        // the id is gone from every manifest that listed it
  kNotRegistered,  // no manifest listed the id; no file was changed
  kNoManifest,     // there is no host manifest copy; no file was changed
};

struct Unregistration {
  Unregistered outcome = Unregistered::kNotRegistered;
  std::vector<std::string> written;  // the files written anew
  // Where the id may still stand: "could not write {file}: {os error}", or why the record of
  // the directories given with --dir could not be read.
  std::vector<std::string> failures;
};

// Removes the command's id from what registration wrote. A Chromium extension id, for this
// user: every entry equal to its origin (compared byte for byte, as registration compares)
// leaves the host manifest copy, which is then written with the four browser manifests as
// registration writes them, and with the Kestrovin manifests that stand at the other
// browsers' locations and the directories given by hand; the copy's other content stays.
// A Firefox add-on id: it leaves every Kestrovin Firefox manifest the tool writes. System-
// wide: the id leaves the Kestrovin manifests of the system-wide directories (under the
// system root) and of those given to system-wide registration with --dir. REQUIRES: the
// command names an id. Failure: the copy's reading or writing error, the installation's
// error text, "could not write {file}: {os error}".
[[nodiscard]] Result<Unregistration> unregister_extension(const RegistrationContext& context,
                                                          const UnregisterCommand& command);

struct RemovedManifests {
  std::vector<std::string> removed;  // the files removed, the copy first
  // What stands where a manifest or a wrapper belongs and is not Kestrovin's:
  // "{file}: not a Kestrovin manifest", "{file}: not a Kestrovin wrapper".
  std::vector<std::string> left;
  std::vector<std::string> failures;  // "could not remove {file}: {os error}"
};

// Removes every manifest the tool writes for this user (the host manifest copy, every
// browser's manifest and the wrappers of those installed as Flatpaks, those in the
// directories given by hand, and the record of those directories), or with `Scope::kSystem`
// those of the system-wide directories and of the directories given to system-wide
// registration, and that record; only files that are Kestrovin manifests and wrappers (the
// copy whatever it holds), never their directories. A file that
// cannot be removed does not stop the others, and keeps the record of the directories given
// by hand; so does a record that cannot be read, and why is among the failures.
RemovedManifests unregister_all(const RegistrationContext& context, Scope scope);

}  // namespace kestrovin
