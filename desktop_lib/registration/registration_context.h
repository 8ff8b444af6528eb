#pragma once

#include <string>

#include "base/config_paths.h"
#include "base/env.h"

namespace kestrovin {

// The variable that moves the system locations registration and the tool inspect and write
// (/etc, /var/lib, /usr/bin, the system-wide manifest directories, and the doctor's /snap,
// /proc, ...) under another root: for tests, and for checking or building an unpacked system
// image.
inline constexpr const char* kSystemRootVariable = "KESTROVIN_DOCTOR_ROOT";

// Where a registration reads and writes: this user's files and browsers as the environment
// locates them, and the system's. Built once where a program starts: the environment cannot
// change under a running process. Holds the rules that locate files, never their contents.
struct RegistrationContext {
  const Env& env;           // PATH, where the browsers' programs are looked for
  ConfigPaths paths;        // this user's configuration files and manifest directories
  std::string system_root;  // "" for the real system; never ends in "/"
};

// The context of a program run with `env`: its configuration paths, and the system root
// `kSystemRootVariable` names. REQUIRES: `env` outlives the context.
RegistrationContext registration_context(const Env& env);

}  // namespace kestrovin
