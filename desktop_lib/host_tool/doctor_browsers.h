#pragma once

#include <vector>

#include "host_tool/doctor_context.h"
#include "host_tool/doctor_finding.h"

namespace kestrovin {

// What makes browsers pass over the per-user manifests: CHROME_CONFIG_HOME, a system-wide
// manifest of the same name, a policy that turns off per-user hosts or blocks this one,
// Flatpak and Snap installs (sandboxed: they cannot start the host), and Chromium-family
// browsers installed that the host does not register for. Reads only.
std::vector<Finding> browser_findings(const DoctorContext& context);

}  // namespace kestrovin
