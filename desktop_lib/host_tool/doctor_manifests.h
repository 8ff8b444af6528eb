#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_tool/doctor_context.h"
#include "host_tool/doctor_finding.h"

namespace kestrovin {

// What a Chromium-family browser answers an extension when it finds no manifest of the host.
inline constexpr std::string_view kHostNotFoundAnswer =
    "\"Specified native messaging host not found.\"";

// The host manifest copy and the four browser manifest files: present, readable, a valid
// manifest with the right name, type, host path and origins, listing the extension asked
// about, and each browser file equal to the copy. Reads only.
std::vector<Finding> manifest_findings(const DoctorContext& context);

}  // namespace kestrovin
