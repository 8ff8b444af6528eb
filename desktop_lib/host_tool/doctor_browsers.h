#pragma once

#include <vector>

#include "host_tool/doctor_context.h"
#include "host_tool/doctor_finding.h"

namespace kestrovin {

// Every browser of the table beyond the four the host always writes: for each installed
// one (Firefox too), whether it is registered, not registered or out of date, with the
// `register --browser` that fixes it; then what makes browsers pass over the per-user
// manifests or never reach them: system-wide manifests and policies, Flatpak and Snap
// installs, CHROME_CONFIG_HOME and profiles started with --user-data-dir. Reads only.
std::vector<Finding> browser_findings(const DoctorContext& context);

}  // namespace kestrovin
