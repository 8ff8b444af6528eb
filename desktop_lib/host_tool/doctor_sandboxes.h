#pragma once

#include <vector>

#include "host_tool/doctor_context.h"
#include "host_tool/doctor_finding.h"

namespace kestrovin {

// The sandboxed installs of the table's browsers and what reaches the host from each: the
// Flatpak findings (doctor_flatpak.h), then each Snap install. A Chromium-family snap cannot
// start a host outside its snap at all (a warning, naming what to use instead); the Firefox
// snap reaches the host registered for the ordinary Firefox through the desktop's
// WebExtensions portal (ok once that is registered, a warning before). None when no such
// install is found. Reads only.
std::vector<Finding> sandbox_findings(const DoctorContext& context);

}  // namespace kestrovin
