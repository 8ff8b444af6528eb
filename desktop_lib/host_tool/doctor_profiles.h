#pragma once

#include <vector>

#include "host_tool/browser_status.h"
#include "host_tool/doctor_context.h"
#include "host_tool/doctor_finding.h"

namespace kestrovin {

// Profiles that Chromium-family browsers keep outside the configuration base: under
// CHROME_CONFIG_HOME when it is set (for the installed browsers that follow it, as
// `statuses` says, or the four's), and those of this user's running browsers started with
// --user-data-dir. Each is registered or gets the `register --dir` that makes it so (Brave
// follows neither: it is told so). Reads only, /proc under the system root.
std::vector<Finding> profile_findings(const DoctorContext& context,
                                      const std::vector<BrowserStatus>& statuses);

}  // namespace kestrovin
