#pragma once

#include <vector>

#include "host_tool/doctor_context.h"
#include "host_tool/doctor_finding.h"

namespace kestrovin {

// For each browser installed as a Flatpak (whose manifest and wrapper the checks of the
// other browsers cover): whether it may talk to the session's Flatpak service, through which
// its wrapper starts the host, or the command that lets it; for a Firefox, whether it uses
// the native messaging proxy instead, and if so whether the manifest the proxy reads is up
// to date. Reads only.
std::vector<Finding> flatpak_findings(const DoctorContext& context);

}  // namespace kestrovin
