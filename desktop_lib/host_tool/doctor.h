#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "host_tool/doctor_finding.h"

namespace kestrovin {

struct DoctorOptions {
  // The extension whose origin every manifest must allow: 32 letters "a" to "p".
  std::optional<std::string> extension_id;
};

// Every check of the installation as the user `env` describes it sees it, in a fixed
// order: configuration, manifests, browsers, the Desktop bridge. Reads files and probes
// the bridge; writes nothing.
std::vector<Finding> run_doctor(const Env& env, const DoctorOptions& options);

}  // namespace kestrovin
