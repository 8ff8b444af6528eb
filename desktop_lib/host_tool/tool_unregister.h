#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/result.h"

namespace kestrovin {

enum class Unregistered {
  kRemoved,        // the origin is gone from the copy; all five files have been written
  kNotRegistered,  // the copy does not list the origin; no file was changed
  kNoManifest,     // there is no host manifest copy; no file was changed
};

// Removes every entry equal to the origin of `extension_id` (trimmed and valid), compared
// byte for byte as registration compares, from the host manifest copy, then writes the
// copy and the four browser manifests as registration does. The copy's other content
// stays. Failure: the copy's reading or writing error, or the installation's error text.
[[nodiscard]] Result<Unregistered> unregister_extension(const Env& env,
                                                        std::string_view extension_id);

struct RemovedManifests {
  std::vector<std::string> removed;   // the files removed, copy first
  std::vector<std::string> failures;  // "could not remove {file}: {os error}"
};

// Removes the host manifest copy and the four browser manifests (not their directories);
// files that do not exist are passed over and a file that cannot be removed does not stop
// the others.
RemovedManifests unregister_all(const Env& env);

}  // namespace kestrovin
