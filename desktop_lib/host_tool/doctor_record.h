#pragma once

#include <vector>

#include "host_tool/doctor_context.h"
#include "host_tool/doctor_finding.h"

namespace kestrovin {

// The record of the directories given with --dir, when there is one: whether registrations
// and unregistering can read it, whether it stays within its bound, whether this user can
// add to it, and each directory it lists that it may not lead to. Reads only.
std::vector<Finding> record_findings(const DoctorContext& context);

}  // namespace kestrovin
