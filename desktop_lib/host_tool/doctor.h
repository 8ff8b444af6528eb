#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host_tool/doctor_finding.h"
#include "registration/registration_context.h"

namespace kestrovin {

struct DoctorOptions {
  // The extension whose origin every manifest must allow: 32 letters "a" to "p".
  std::optional<std::string> extension_id;
};

// Every check of the installation as the user the tool's `context` describes sees it, in a
// fixed order: configuration, manifests, browsers, the Desktop bridge. Reads files and
// probes the bridge; writes nothing.
std::vector<Finding> run_doctor(const RegistrationContext& context, const DoctorOptions& options);

}  // namespace kestrovin
