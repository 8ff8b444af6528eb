#pragma once

#include <vector>

#include "host_tool/doctor_context.h"
#include "host_tool/doctor_finding.h"

namespace kestrovin {

// The configuration directory and what the environment makes of it, the two path files
// ("native-host-exe.path", "desktop-exe.path"), the bridge token file (never its
// content), anything but a lock file at the lock file's name, and whether the request log
// is on. Reads only.
std::vector<Finding> configuration_findings(const DoctorContext& context);

}  // namespace kestrovin
