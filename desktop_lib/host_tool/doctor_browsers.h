#pragma once

#include <string>
#include <vector>

#include "host_tool/doctor_context.h"
#include "host_tool/doctor_finding.h"
#include "registration/browser_table.h"

namespace kestrovin {

// The id a `register` for `browser` takes: the extension asked about for the Chromium
// family; for Firefox, the first add-on id its manifest at `file` lists that the tool takes
// (registering one rewrites the manifest for all), else "ADDON_ID" (or "EXTENSION_ID").
std::string registered_id(const DoctorContext& context, const Browser& browser,
                          const std::string& file);

// Every browser of the table beyond the four the host always writes: for each installed
// one (Firefox too), whether it is registered, not registered or out of date, with the
// `register --browser` that fixes it; then what makes browsers pass over the per-user
// manifests or never reach them: system-wide manifests and policies, Flatpak and Snap
// installs, CHROME_CONFIG_HOME and profiles started with --user-data-dir. Reads only.
std::vector<Finding> browser_findings(const DoctorContext& context);

}  // namespace kestrovin
