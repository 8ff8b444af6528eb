#pragma once

#include <vector>

#include "host_tool/doctor_context.h"
#include "host_tool/doctor_finding.h"

namespace kestrovin {

// What the administrator's side holds for the browsers of the table: a system-wide
// manifest of the host's name in each of their system directories (which a browser reads
// when the per-user one cannot be used), and policies that turn off per-user hosts or
// block this one; an ok finding when nothing stands in the way. Reads only.
std::vector<Finding> system_location_findings(const DoctorContext& context);

}  // namespace kestrovin
