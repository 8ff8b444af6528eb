#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/config_paths.h"
#include "base/result.h"
#include "registration/manifest_files.h"
#include "registration/manifest_locations.h"

namespace kestrovin {

// Adds the extension's origin to the host manifest copy, points it at the host path and
// installs it for every browser. On success all five files have been written, and the
// Kestrovin manifests that already stood at the other browsers' locations (written there by
// the tool) have been rewritten with the same text; none is made there.
[[nodiscard]] Result<void> register_extension_origin(const ConfigPaths& paths, std::string_view id);

// As `register_extension_origin`, with the copy's text installed at `locations` (browser
// manifest files, their directories made when missing) in place of the four browsers'; a
// location with a wrapper gets the wrapper, starting the host, and the copy with the wrapper
// as its path. Stops at the first location that fails, whose failure (as that of writing the
// copy) names the file: "could not write {file}: {os error}". The Kestrovin manifests
// standing elsewhere are rewritten as well; what that refresh did is added to `refreshed`.
[[nodiscard]] Result<void> register_extension_origin_at(
    const ConfigPaths& paths, std::string_view id, const std::vector<ManifestTarget>& locations,
    Refreshed& refreshed);

}  // namespace kestrovin
