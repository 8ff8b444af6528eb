#pragma once

#include <vector>

#include "host_tool/doctor_context.h"
#include "host_tool/doctor_finding.h"

namespace kestrovin {

// The Flatpak and Snap installs of the table's browsers, each with what it can reach: a
// Chromium-family browser in either cannot start a host outside its sandbox; a Flatpak
// Firefox can through the desktop's native-messaging portal or proxy, and the Firefox
// snap does through the portal. Warnings all; none when no such install is found. Reads
// only.
std::vector<Finding> sandbox_findings(const DoctorContext& context);

}  // namespace kestrovin
